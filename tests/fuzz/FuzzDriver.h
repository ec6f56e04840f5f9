#pragma once

// A small fuzzing driver of our own. Each target is a function that takes one
// input and checks what must hold for any input: it returns normally, or fails
// by throwing FuzzFailure (a broken property) or by crashing under the
// sanitizers. The driver replays a seed corpus, then feeds a fixed number of
// inputs made from it by seeded mutations; the first failing input is written
// out so that it can join the corpus as a regression case.
//
//   nubo_fuzz <target> [--runs N] [--seconds S] [--seed N] [--max-len N]
//                      [--artifacts DIR] [corpus folder or file]...
//   nubo_fuzz --list
//   nubo_fuzz --check-corpora <corpus root>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace nubo::fuzz {

// A property that does not hold for the input.
class FuzzFailure : public std::runtime_error {
public:
    explicit FuzzFailure(const std::string &what)
        : std::runtime_error(what) {}
};

using Target = std::function<void(QByteArrayView input)>;

// Registers a target at start-up; see NUBO_FUZZ_TARGET.
struct Registration {
    Registration(const char *name, Target target);
};

// Every target registered with NUBO_FUZZ_TARGET, by name.
std::map<std::string, Target> &registry();

// Fails the current input with `what` unless `condition` holds.
inline void require(bool condition, const std::string &what) {
    if (!condition) throw FuzzFailure(what);
}
inline void require(bool condition, const char *what) {
    require(condition, std::string(what));
}
inline void require(bool condition, const QString &what) {
    require(condition, what.toStdString());
}

} // namespace nubo::fuzz

// NUBO_FUZZ_TARGET(name-of-target, identifier) { ... uses `input` ... }
#define NUBO_FUZZ_TARGET(name, identifier)                                                                   \
    static void identifier(QByteArrayView input);                                                            \
    static const ::nubo::fuzz::Registration identifier##Registration(name, identifier);                     \
    static void identifier(QByteArrayView input)
