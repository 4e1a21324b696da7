/*
 * Gives tests a scratch directory, byte-level file helpers, ways to run commands, and a check of
 * patch streams. Relative paths tie much of it together: ScratchDir makes its directory the
 * current one, and Shell and StoppedProgram capture output in fixed-name files there, so two
 * StoppedPrograms must not share a directory at once. For a patch, ParseStream turns bytes into
 * records that Rebuild replays against the old data.
 */
#include "testutil.h"

#include "stream/patchstream.h"
#include "stream/streamchecksum.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <fstream>
#include <random>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testutil {

// A file that cannot be opened reads as empty, with no failure reported, so missing and empty look
// the same.
Bytes ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    ASSERT_TRUE(out.good()) << path;
}

Bytes FromString(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Hex(const std::string& hex)
{
    Bytes out;
    // Spaces may stand between pairs: for "54 50", the pair at 0 gives 0x54, the space at 2 is
    // skipped, and the pair at 3 gives 0x50.
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

Bytes Random(size_t size, uint32_t seed, int alphabet)
{
    // The C++ standard fixes mt19937's output for a given seed, so the data is the same on every
    // platform. alphabet is a divisor below and must not be 0; 4 yields bytes 0 to 3.
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng() % static_cast<uint32_t>(alphabet));
    return out;
}

void WithFileSizeLimit(uint64_t bytes, const std::function<void()>& body)
{
    signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails instead of ending the process
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered; the hard one stays as saved, so an unprivileged process can
    // raise the soft limit again.
    rlimit small = saved;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
    body();
    setrlimit(RLIMIT_FSIZE, &saved);
}

void ScratchDir::SetUp()
{
    // mkdtemp writes the chosen name over the X's in place, so dir_ is taken from templ only after
    // the call.
    std::string templ = (fs::temp_directory_path() / "quorvel-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    previous_ = fs::current_path();
    fs::current_path(dir_);
}

void ScratchDir::TearDown()
{
    fs::current_path(previous_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::vector<std::string> LeftoverFiles(const fs::path& dir, const std::vector<std::string>& expected)
{
    std::vector<std::string> extra;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            extra.push_back(name);
    }
    return extra;
}

Stream ParseStream(const Bytes& bytes)
{
    Stream stream;
    // Records are filled only once the whole parse has succeeded, so a malformed stream yields a
    // test failure and no records.
    try {
        const quorvel::PatchStream patch = quorvel::ParsePatchStream(bytes, "the stream");
        stream.oldSize = patch.oldSize;
        stream.checksum = patch.oldChecksum;
        size_t newPos = 0;
        for (const auto& rec : patch.records) {
            Record r;
            r.kind = rec.copy ? 'O' : 'N';
            r.length = rec.length;
            r.newPos = newPos;
            // For a copy, from is a position in the old file; for a literal it is an index into
            // the parsed patch's own bytes.
            if (rec.copy)
                r.offset = static_cast<int32_t>(rec.from);
            else
                r.bytes.assign(patch.bytes.begin() + rec.from, patch.bytes.begin() + rec.from + rec.length);
            newPos += size_t(rec.length);
            stream.records.push_back(std::move(r));
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << "malformed stream: " << e.what();
    }
    return stream;
}

Bytes Rebuild(const Bytes& old, const Stream& stream, int32_t bufferSize)
{
    EXPECT_EQ(stream.oldSize, static_cast<int32_t>(old.size()));
    EXPECT_EQ(stream.checksum, quorvel::StreamChecksum(old.data(), old.size()));
    Bytes out;
    size_t newSize = 0;
    for (const auto& rec : stream.records)
        newSize += static_cast<size_t>(rec.length);
    for (size_t i = 0; i < stream.records.size(); ++i) {
        const Record& rec = stream.records[i];
        if (rec.kind == 'N') {
            if (i > 0) {
                EXPECT_NE(stream.records[i - 1].kind, 'N') << "two literal records in a row at " << i;
            }
            out.insert(out.end(), rec.bytes.begin(), rec.bytes.end());
            continue;
        }
        EXPECT_GE(rec.offset, 0);
        EXPECT_GE(rec.length, 1);
        EXPECT_LE(int64_t(rec.offset) + rec.length, int64_t(old.size()));
        // Copies are at least bufferSize long, but near the end where the minimum is what remains less one.
        const int64_t rem = int64_t(newSize - rec.newPos);
        // rem includes this copy's own bytes. With bufferSize 16, rem 40 demands at least 16,
        // while rem 10 demands at least 9.
        EXPECT_GE(rec.length, rem < bufferSize ? rem - 1 : bufferSize) << "copy record " << i;
        // The expectations above only record a failure and go on, so a bad range is skipped here
        // to keep the insert inside old.
        if (rec.offset < 0 || rec.length < 1 || size_t(rec.offset) + size_t(rec.length) > old.size())
            continue;
        out.insert(out.end(), old.begin() + rec.offset, old.begin() + rec.offset + rec.length);
    }
    return out;
}

ShellResult Shell(const std::string& command)
{
    std::string out;
    // The braces make the redirection cover the whole of a compound command such as "a | b", not
    // just its last part.
    FILE* p = ::popen(("{ " + command + "; } 2>stderr.txt").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = ::pclose(p);
    const Bytes err = ReadAll("stderr.txt");
    fs::remove("stderr.txt");
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, std::string(err.begin(), err.end())};
}

StoppedProgram::StoppedProgram(const std::string& command)
{
    // The child's shell replaces itself with the program through exec, so pid_ names the program
    // itself and later signals reach it directly.
    pid_ = ::fork();
    if (pid_ == 0) {
        std::freopen("stopped-out.txt", "w", stdout);
        std::freopen("stopped-err.txt", "w", stderr);
        ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0 || ::waitpid(pid_, &status_, WUNTRACED) != pid_) {
        ADD_FAILURE() << "cannot run " << command;
        done_ = true;
        return;
    }
    stopped_ = WIFSTOPPED(status_);
    // A program that ended without stopping has already been reaped, so neither Finish nor the
    // destructor may signal or wait for its pid.
    done_ = !stopped_;
}

StoppedProgram::~StoppedProgram()
{
    if (!done_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
}

ShellResult StoppedProgram::Finish()
{
    // Without WUNTRACED this wait returns at the program's end, not at a further stop.
    if (!done_) {
        ::kill(pid_, SIGCONT);
        ::waitpid(pid_, &status_, 0);
        done_ = true;
    }
    // Read only after the program has ended, so its output is complete. The files are then
    // removed, so a second call would return empty text.
    const Bytes out = ReadAll("stopped-out.txt"), err = ReadAll("stopped-err.txt");
    fs::remove("stopped-out.txt");
    fs::remove("stopped-err.txt");
    return {WIFEXITED(status_) ? WEXITSTATUS(status_) : -1, std::string(out.begin(), out.end()),
            std::string(err.begin(), err.end())};
}

Bytes ReadMember(const fs::path& archive, const std::string& member)
{
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (za == nullptr) {
        ADD_FAILURE() << "cannot open archive " << archive << ", libzip error " << error;
        return {};
    }
    EXPECT_EQ(zip_get_num_entries(za, 0), 1);
    zip_stat_t st;
    EXPECT_EQ(zip_stat_index(za, 0, 0, &st), 0);
    EXPECT_EQ(std::string(st.name), member);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    Bytes data(st.size);
    zip_file_t* f = zip_fopen_index(za, 0, 0);
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
        EXPECT_EQ(zip_fread(f, data.data(), data.size()), static_cast<zip_int64_t>(data.size()));
        zip_fclose(f);
    }
    zip_close(za);
    return data;
}

} // namespace testutil
