// What the fuzz targets share: one-time bring-up of the core modules, a quiet
// standard output, a check that stops the run, and a reader that cuts the
// input into the pieces a target feeds to its parser.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>

// Memory manager on a fixed block (2 MiB unless more is asked for), console
// variables, command table and buffer back at their start-up state. Cheap
// enough to call for every input.
void Fuzz_StartCore(int memory_size = 2 << 20);

// Makes a new empty file of this process's own (mode 0600) and gives its
// path: in $TMPDIR when set, else in /dev/shm where the system has it (a file
// written for every input costs a disk write elsewhere), else in /tmp.
std::string Fuzz_MakeTempFile(const char *stem);

// Writes the text to this process's own key file (made by Fuzz_MakeTempFile,
// removed at exit) and loads it with Verify_LoadKeyFile, which may end in
// SV_Error.
void Fuzz_LoadKeyText(const void *text, size_t length);

// Standard output goes to /dev/null (the server prints through it) unless
// KORVATH_FUZZ_VERBOSE is set in the environment.
void Fuzz_SilenceStdout();

// A failed check is a finding: the message goes to standard error and the
// process aborts, which both the replay driver and libFuzzer report.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) Fuzz_Fail(__FILE__, __LINE__, #condition);                               \
    } while (0)
[[noreturn]] void Fuzz_Fail(const char *file, int line, const char *condition);
// Called by Fuzz_Fail before it aborts (the replay driver saves the input).
extern void (*fuzz_on_failure)();

// Targets linked with --wrap on Sys_Error and SV_Error (fuzz/CMakeLists.txt)
// come back here from a fatal path instead of ending the process: a target
// calls setjmp(fuzz_refused) before the code under test. The wrappers check
// that every fatal path gives a message.
extern std::jmp_buf fuzz_refused;

// Consumes the input from the front; past the end every read gives zeros.
class FuzzInput
{
  public:
    FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    size_t Remaining() const { return at_ < size_ ? size_ - at_ : 0; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16()
    {
        uint16_t low = Byte();
        return uint16_t(low | (Byte() << 8));
    }
    // Up to `count` bytes (fewer at the end); the pointer stays valid with the input.
    const uint8_t *Bytes(size_t count, size_t *taken)
    {
        size_t n = count < Remaining() ? count : Remaining();
        const uint8_t *p = data_ + (at_ < size_ ? at_ : size_);
        at_ += n;
        *taken = n;
        return p;
    }
    // Text up to (not including) the next `separator` byte or the end; the
    // separator is consumed. Embedded zero bytes are kept when they are not
    // the separator, so callers that need C text cut at the first zero.
    std::string Piece(uint8_t separator)
    {
        std::string out;
        while (at_ < size_ && data_[at_] != separator)
            out.push_back(char(data_[at_++]));
        if (at_ < size_) at_++;
        return out;
    }
    std::string Rest()
    {
        std::string out(reinterpret_cast<const char *>(data_ + (at_ < size_ ? at_ : size_)),
                        Remaining());
        at_ = size_;
        return out;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};
