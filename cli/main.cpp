// quorvel-cli: the command line over the patch engine, for scripts and benchmarks.
#include "patchapply.h"
#include "patcher_error.h"
#include "patchstream.h"
#include "quorvel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: quorvel-cli make OLD NEW [PATCH] [--buffer-size N] [--scan-speed N]\n"
    "                       [--timings] [--reference-search]\n"
    "       quorvel-cli compress FILE ARCHIVE\n"
    "       quorvel-cli apply OLD PATCH NEW\n"
    "       quorvel-cli verify OLD NEW PATCH\n"
    "       quorvel-cli info PATCH\n"
    "       quorvel-cli --help | --version\n"
    "\n"
    "make      describe NEW as records copied from OLD and literal bytes, and pack\n"
    "          that patch stream into the ZIP archive PATCH (default patch.ptc)\n"
    "compress  pack FILE into a new ZIP archive ARCHIVE\n"
    "apply     rebuild the new file from OLD and PATCH and write it as NEW\n"
    "verify    check that PATCH turns OLD into exactly NEW (exit 0 only then)\n"
    "info      show what PATCH holds\n"
    "\n"
    "  --buffer-size N  shortest block taken from OLD (default 1024)\n"
    "  --scan-speed N   growth of the skip step after a failed search (default 4)\n"
    "  --timings        print on standard error how long the stream and the archive took\n"
    "  --reference-search\n"
    "                   try every offset of OLD in turn: the same patch, far slower\n"
    "                   (for comparisons and measurements)\n";

struct UsageError {
    std::string text;
};

int32_t ParseCount(const std::string& option, const std::string& text)
{
    const std::string refusal = option + " takes a whole number from 1 to 2147483647, not '" + text + "'";
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError{refusal};
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || value < 1 || value > INT32_MAX)
        throw UsageError{refusal};
    return static_cast<int32_t>(value);
}

// A one-line bar on standard error, redrawn only when its percentage moves.
class ProgressBar {
public:
    ProgressBar() : shown_(::isatty(STDERR_FILENO)) {}
    ~ProgressBar() { Clear(); }

    void Show(const char* what, double fraction)
    {
        if (!shown_)
            return;
        const int percent = static_cast<int>(fraction * 100);
        if (percent == percent_ && what == what_)
            return;
        percent_ = percent;
        what_ = what;
        const int width = 40, filled = percent * width / 100;
        std::fprintf(stderr, "\r%-8s [%s%s] %3d%%", what, std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), percent);
        std::fflush(stderr);
        drawn_ = true;
    }

    void Clear()
    {
        if (drawn_)
            std::fprintf(stderr, "\r%60s\r", "");
        drawn_ = false;
        percent_ = -1;
    }

private:
    bool shown_;
    bool drawn_ = false;
    int percent_ = -1;
    const char* what_ = nullptr;
};

std::string SizeOf(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? "size unknown" : std::to_string(size) + " bytes";
}

int Info(const std::string& path)
{
    bool packed = false;
    const quorvel::PatchStream patch = quorvel::LoadPatch(path, &packed);
    std::error_code ec;
    const auto size = static_cast<long long>(std::filesystem::file_size(path, ec));
    const auto count = [](int64_t n) { return static_cast<long long>(n); };
    std::printf("patch:         %s, %s of %lld bytes", path.c_str(), packed ? "ZIP archive" : "bare stream", size);
    if (patch.newSize > 0)
        std::printf(" (%.2f%% of the new file)", 100.0 * double(size) / double(patch.newSize));
    std::printf("\nstream:        %zu bytes\n", patch.bytes.size());
    std::printf("old file:      %d bytes, checksum %d\n", patch.oldSize, patch.oldChecksum);
    std::printf("records:       %lld (%lld copy, %lld literal)\n", count(patch.copyRecords + patch.literalRecords),
                count(patch.copyRecords), count(patch.literalRecords));
    std::printf("literal bytes: %lld\n", count(patch.literalBytes));
    std::printf("copied bytes:  %lld\n", count(patch.copiedBytes));
    std::printf("new file:      %lld bytes\n", count(patch.newSize));
    return 0;
}

int Run(const std::vector<std::string>& args)
{
    if (args.empty())
        throw UsageError{"no command given"};
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args[0] == "--version") {
        std::printf("quorvel-cli %s\n", QUORVEL_VERSION);
        return 0;
    }

    quorvel::Tquorvel quorvel;
    std::vector<std::string> paths;
    bool timings = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string name = arg, value;
        const bool isOption = arg.rfind("--", 0) == 0;
        if (arg == "--timings") {
            timings = true;
            continue;
        }
        if (arg == "--reference-search" && args[0] == "make") {
            quorvel.search = quorvel::SearchMethod::Reference;
            continue;
        }
        if (isOption) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                throw UsageError{arg + " needs a value"};
            }
        }
        if (!isOption)
            paths.push_back(arg);
        else if (name == "--buffer-size" && args[0] == "make")
            quorvel.BufferSize = ParseCount(name, value);
        else if (name == "--scan-speed" && args[0] == "make")
            quorvel.scanspeed = ParseCount(name, value);
        else
            throw UsageError{"unknown option " + name};
    }

    ProgressBar bar;
    quorvel.onmessage = [&](const std::string& message) {
        bar.Clear();
        std::fprintf(stderr, "quorvel-cli: %s\n", message.c_str());
    };
    // The first report of the archive step marks the end of the stream's work.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    Clock::time_point packing{};
    quorvel.onpackprogress = [&](double fraction) {
        if (packing == Clock::time_point{})
            packing = Clock::now();
        bar.Show("packing", fraction);
    };
    const auto showTimings = [&] {
        if (!timings)
            return;
        const Clock::time_point now = Clock::now();
        const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
        if (packing == Clock::time_point{})
            packing = now;
        std::fprintf(stderr, "timings: stream %.3f s, archive %.3f s\n", seconds(packing - started),
                     seconds(now - packing));
    };

    if (args[0] == "make") {
        if (paths.size() < 2 || paths.size() > 3)
            throw UsageError{"make takes OLD, NEW and an optional PATCH"};
        quorvel.OldFile = paths[0];
        quorvel.NewFile = paths[1];
        if (paths.size() == 3)
            quorvel.PatchFile = paths[2];
        quorvel.onprogress = [&](double fraction) { bar.Show("making", fraction); };
        const bool written = quorvel.MakePatch();
        bar.Clear();
        showTimings();
        if (!written)
            return 1;
        const auto& stats = quorvel.Stats();
        std::printf("%s written, %s: %lld records (%lld copy, %lld literal), %lld literal bytes\n",
                    quorvel.PatchFile.c_str(), SizeOf(quorvel.PatchFile).c_str(),
                    static_cast<long long>(stats.copyRecords + stats.literalRecords),
                    static_cast<long long>(stats.copyRecords), static_cast<long long>(stats.literalRecords),
                    static_cast<long long>(stats.literalBytes));
        return 0;
    }
    if (args[0] == "compress") {
        if (paths.size() != 2)
            throw UsageError{"compress takes FILE and ARCHIVE"};
        quorvel.OldFile = paths[0];
        quorvel.NewFile = paths[1];
        const bool written = quorvel.Compress();
        bar.Clear();
        showTimings();
        if (!written)
            return 1;
        std::printf("%s written, %s\n", quorvel.NewFile.c_str(), SizeOf(quorvel.NewFile).c_str());
        return 0;
    }
    if (args[0] == "apply") {
        if (paths.size() != 3)
            throw UsageError{"apply takes OLD, PATCH and NEW"};
        quorvel::ApplyPatch(paths[0], paths[1], paths[2]);
        std::printf("%s written, %s\n", paths[2].c_str(), SizeOf(paths[2]).c_str());
        return 0;
    }
    if (args[0] == "verify") {
        if (paths.size() != 3)
            throw UsageError{"verify takes OLD, NEW and PATCH"};
        const auto difference = quorvel::VerifyPatch(paths[0], paths[1], paths[2]);
        if (difference) {
            std::fprintf(stderr, "quorvel-cli: %s\n", difference->c_str());
            return 1;
        }
        std::printf("%s turns %s into %s exactly\n", paths[2].c_str(), paths[0].c_str(), paths[1].c_str());
        return 0;
    }
    if (args[0] == "info") {
        if (paths.size() != 1)
            throw UsageError{"info takes PATCH"};
        return Info(paths[0]);
    }
    throw UsageError{"unknown command " + args[0]};
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "quorvel-cli: %s (see quorvel-cli --help)\n", e.text.c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-cli: %s\n", e.what());
        return 1;
    }
}
