// The other process of the two-process mirror tests.
//   hold <db> <ms>                opens the file, takes the write lock, prints
//                                 "locked", keeps it <ms> milliseconds, then
//                                 prints "releasing <t>" (t: the steady clock
//                                 in milliseconds) just before letting it go
//   stamp <db> <prefix> <count>   opens the store, prints "ready", waits for
//                                 a line on stdin, then removes the ids
//                                 <prefix>0 ... one transaction each
#include "core/store/MetadataStore.h"
#include "tests/support/SanitizerOptions.h"

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

using namespace nubo;

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "hold" && argc == 4) {
            SQLiteDB db(QString::fromLocal8Bit(argv[2]));
            db.transaction([&] {
                db.run("UPDATE meta SET value = value WHERE key = 'seq'");
                std::cout << "locked" << std::endl;
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[3])));
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                std::cout << "releasing "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(now).count() << std::endl;
            });
            return 0;
        }
        if (mode == "stamp" && argc == 5) {
            MetadataStore store(QString::fromLocal8Bit(argv[2]));
            std::cout << "ready" << std::endl;
            std::string go;
            std::getline(std::cin, go);
            const QString prefix = QString::fromLocal8Bit(argv[3]);
            const int count = std::stoi(argv[4]);
            for (int i = 0; i < count; ++i)
                store.remove({prefix + QString::number(i)});
            return 0;
        }
    } catch (const std::exception &error) {
        std::cerr << error.what() << std::endl;
        return 2;
    }
    std::cerr << "usage: hold <db> <ms> | stamp <db> <prefix> <count>" << std::endl;
    return 1;
}
