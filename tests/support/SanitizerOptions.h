#pragma once

// Included by exactly one source file of each test program and helper.
//
// Leak checking at exit stops every thread and reads the thread-local blocks
// of libraries loaded at run time (the file-provider plug-in). To find those
// blocks, AddressSanitizer as shipped with GCC up to 13 guesses a header before
// each one by its offset in its page, and an ordinary block that lands on that
// offset makes the check itself crash after every test has passed ("Tracer
// caught signal 11"). Where that happens depends on the program's memory
// layout, not on timing: the same test fails every time until an unrelated
// change moves it. The guess only serves C libraries older than 2.25; without
// it, blocks the C library allocates are still found through the heap.
extern "C" const char *__asan_default_options() {
    return "intercept_tls_get_addr=0";
}
