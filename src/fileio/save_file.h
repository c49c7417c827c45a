// Helpers shared by the file writers: a file that replaces its target only once
// it has been written completely, and the sample quantisers.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>

// An output file that is written beside its target under a temporary name and
// renamed into place by commit(). Until then the file being replaced stays as it
// was; a save that fails (or is abandoned: the destructor) removes the temporary
// file. Targets that are not plain files (devices, pipes) are written directly.
// While a save_file is open a broken pipe is a write error, not a signal.
class save_file {
public:
    save_file() = default;
    save_file(const save_file&) = delete;
    save_file& operator=(const save_file&) = delete;
    ~save_file();

    // Opens the file for writing; the stream, or null with errno set.
    FILE* open(const char* path);
    // Flushes and closes the stream and moves the file into place. 0, or 1
    // with errno describing the failure (the temporary file is then removed).
    int commit();

    FILE* f = nullptr;

private:
    void discard();
    std::string target_;  // the file that is finally written
    std::string temp_;    // the temporary name; empty when writing directly
    struct sigaction old_pipe_ = {};
    bool pipe_saved_ = false;
};

// Whether commit() waits for the data and the directory entry to reach the
// disk (fsync; the default). Benchmarks switch it off to measure its cost.
void save_file_set_durable(bool on);

// "Error writing file <path>: <description>" on standard error: a write that
// failed after the file was opened.
void write_failed(const char* path);

// trunc(scale * v) for v in 0..1, as an integer 0..limit. The range check of
// `save` guarantees the range; a stray not-a-number is written as 0.
inline int quantise(double scale, float v, int limit) {
    double q = scale * double(v);
    if (!(q >= 0)) return 0;
    if (q >= limit) return limit;
    return int(q);
}

// Mask keeping the top `bits` bits of a byte (bits 1..8; more keeps all).
inline int top_bits_mask(int bits) {
    if (bits >= 8) return 255;
    if (bits <= 0) return 0;
    return (0xff00 >> bits) & 0xff;
}
