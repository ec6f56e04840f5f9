#pragma once

#include <cstddef>

namespace nubo::memory {

// Large transfers move their bytes through blocks that Qt's network code
// allocates and frees for every read (a megabyte or so each, several times
// per block on its way from the socket to the caller). With glibc's default
// thresholds such blocks are mapped from the kernel and handed back to it
// each time, which costs a page fault for every 4 KiB touched and makes the
// allocator, not the network or the hashing, a transfer's largest cost.
// Keeps blocks of up to 4 MiB in the heap and up to 16 MiB of freed heap
// before giving it back. Called by the transfer engines; takes effect once
// per process and does nothing where the allocator is not glibc's own (a
// sanitizer's, for one).
void keepTransferBuffers();

// Asks for the largest pages the system has (2 MiB transparent huge pages)
// in the whole such pages that `size` bytes at `data` cover, before they are
// first touched: a fresh buffer of megabytes otherwise takes a page fault for
// every 4 KiB, which on a virtual machine costs more than filling it. Only
// for memory the caller owns whole (a block mapped for it alone, as glibc
// maps large blocks); nothing happens where the system has no such pages.
void adviseHugePages(void *data, std::size_t size);

// Hands the free pages of every thread's heap back to the system, once a
// burst of allocations is over (the pages of a whole drive's listing,
// decoded and applied on threads of their own): what each heap keeps for
// later would otherwise stay resident for the life of the process. Does
// nothing where the allocator is not glibc's.
void releaseFreedMemory();

} // namespace nubo::memory
