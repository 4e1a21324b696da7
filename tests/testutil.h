// Helpers shared by the engine tests: a scratch directory that is also the
// current directory, file helpers, and a small reader of patch streams that
// checks the generator's rules and rebuilds the new file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testutil {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const Bytes& data);
Bytes FromString(const std::string& text);
Bytes Hex(const std::string& hex); // "54 50 46 30" → bytes
// Bytes drawn from the first `alphabet` byte values; the same for the same seed.
Bytes Random(size_t size, uint32_t seed, int alphabet = 256);
// Runs `body` with the process's file size limit at `bytes`, so writes fail part-way.
void WithFileSizeLimit(uint64_t bytes, const std::function<void()>& body);

// Runs a test inside a fresh directory that is the current directory.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path dir_;

private:
    std::filesystem::path previous_;
};

// The names in `dir` that are not in `expected`.
std::vector<std::string> LeftoverFiles(const std::filesystem::path& dir, const std::vector<std::string>& expected);

struct Record {
    char kind;            // 'N' literal, 'O' copy
    int32_t offset = 0;   // copy
    int32_t length = 0;   // copy length or literal count
    size_t newPos = 0;    // where in the new file the record starts
    Bytes bytes;          // literal
};

struct Stream {
    int32_t oldSize = 0;
    int32_t checksum = 0;
    std::vector<Record> records;
};

// Parses a whole stream; any fault in its layout fails the current test.
Stream ParseStream(const Bytes& stream);
// Applies the records to old; checks every rule a stream written by the generator obeys.
Bytes Rebuild(const Bytes& old, const Stream& stream, int32_t bufferSize);

struct ShellResult {
    int code;
    std::string out, err;
};
// Runs a shell command in the current directory, its standard error kept apart.
ShellResult Shell(const std::string& command);

// A program run until it stops itself (SIGSTOP at a point it names), so
// that a test acts while it stands there; Finish lets it go on (SIGCONT)
// and waits for its end. Its output is kept in files of the current folder.
class StoppedProgram {
public:
    explicit StoppedProgram(const std::string& command);
    ~StoppedProgram();
    StoppedProgram(const StoppedProgram&) = delete;
    StoppedProgram& operator=(const StoppedProgram&) = delete;
    bool stopped() const { return stopped_; }
    int pid() const { return pid_; }
    ShellResult Finish();

private:
    int pid_ = -1;
    int status_ = 0;
    bool stopped_ = false, done_ = false;
};

// Reads the one member of a ZIP archive, checking it is deflated and named `member`.
Bytes ReadMember(const std::filesystem::path& archive, const std::string& member);

} // namespace testutil
