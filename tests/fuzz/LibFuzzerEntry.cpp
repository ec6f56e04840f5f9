// The fuzz targets as a libFuzzer program (built with clang, see
// CMakeLists.txt): the target is named by the environment variable
// NUBO_FUZZ_TARGET, and libFuzzer's own options and corpus folders are the
// arguments. A target's failure (FuzzFailure) aborts, which libFuzzer reports
// and keeps as an artifact like any crash.

#include "tests/fuzz/FuzzDriver.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

nubo::fuzz::Target chosen;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static QCoreApplication app(*argc, *argv);
    const char *name = std::getenv("NUBO_FUZZ_TARGET");
    const auto found = name ? nubo::fuzz::registry().find(name) : nubo::fuzz::registry().end();
    if (found == nubo::fuzz::registry().end()) {
        std::fprintf(stderr, "NUBO_FUZZ_TARGET names none of the targets:");
        for (const auto &[known, target] : nubo::fuzz::registry())
            std::fprintf(stderr, " %s", known.c_str());
        std::fprintf(stderr, "\n");
        std::exit(2);
    }
    chosen = found->second;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        chosen(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const nubo::fuzz::FuzzFailure &failure) {
        std::fprintf(stderr, "fuzz failure: %s\n", failure.what());
        std::abort();
    }
    return 0;
}
