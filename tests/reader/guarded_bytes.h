// Bytes for the reader's tests, placed so that their end touches a page
// that cannot be read: a read past the end stops the test.
#ifndef SIMINFO_READER_TEST_GUARDED_BYTES_H
#define SIMINFO_READER_TEST_GUARDED_BYTES_H

#include "siminfo_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace siminfo_reader_test {

// A copy of some bytes whose end touches an inaccessible page.
class guarded_bytes {
  public:
    // Allocates whole pages plus one, makes the last page inaccessible and copies the bytes so
    // that they end right before it.
    explicit guarded_bytes(const std::vector<uint8_t> &bytes) {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
#else
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
        // Rounds up to whole pages. With 4096-byte pages, 100 bytes give 4096 readable and 8192 in
        // all, and the data starts at 3996. An empty input gives 0 readable, so data_ points
        // straight at the guard page.
        const size_t readable = (bytes.size() + page_ - 1) / page_ * page_;
        length_ = readable + page_;
#if defined(_WIN32)
        memory_ = static_cast<unsigned char *>(
            VirtualAlloc(nullptr, length_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        const bool guarded =
            memory_ != nullptr && VirtualProtect(memory_ + readable, page_, PAGE_NOACCESS, &old);
#else
        void *mapped =
            mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        memory_ = mapped == MAP_FAILED ? nullptr : static_cast<unsigned char *>(mapped);
        const bool guarded =
            memory_ != nullptr && mprotect(memory_ + readable, page_, PROT_NONE) == 0;
#endif
        // A constructor has no result to report failure with, and going on would leave no usable
        // memory or no guard, so the program ends here.
        if (!guarded) {
            ADD_FAILURE() << "cannot set up a guard page";
            std::abort();
        }
        // The end is what gets aligned; the start may fall on any address, even an odd one.
        data_ = memory_ + readable - bytes.size();
        if (!bytes.empty()) {
            std::memcpy(data_, bytes.data(), bytes.size());
        }
        size_ = static_cast<uint32_t>(bytes.size());
    }
    ~guarded_bytes() {
#if defined(_WIN32)
        // MEM_RELEASE requires a size of 0 and frees the whole reservation, while munmap needs the
        // full length, guard page included.
        VirtualFree(memory_, 0, MEM_RELEASE);
#else
        munmap(memory_, length_);
#endif
    }
    // A copy would release the same pages a second time.
    guarded_bytes(const guarded_bytes &) = delete;
    guarded_bytes &operator=(const guarded_bytes &) = delete;

    // The region refers to this object's memory, so it must not be used after the object is gone.
    siminfo_region region() const {
        return siminfo_region_at(reinterpret_cast<uintptr_t>(data_), size_);
    }
    const volatile unsigned char *data() const {
        return data_;
    }
    uint32_t size() const {
        return size_;
    }

  private:
    size_t page_ = 0;
    size_t length_ = 0;
    unsigned char *memory_ = nullptr;
    unsigned char *data_ = nullptr;
    uint32_t size_ = 0;
};

}  // namespace siminfo_reader_test

#endif  // SIMINFO_READER_TEST_GUARDED_BYTES_H
