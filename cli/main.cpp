// quorvel-cli: the command line over the patch engine, for scripts and benchmarks.
#include <quorvel/advanced.h>

#include "progressbar.h"
#include "terminal.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// A UTF-8 name as the standard library takes it (on Windows a plain string is read in the code page).
std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())); }

// The inverse of PathOf. u8string gives char8_t text, which has no conversion to std::string, so
// the bytes are copied over unchanged; on Windows path.string() would go through the code page
// instead.
std::string Utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The error_code overload keeps a size that cannot be read from throwing: the callers ask after
// their work is done, and a missing number in the closing line must not turn that success into a
// failure.
std::string SizeOf(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(PathOf(path), ec);
    return ec ? "size unknown" : std::to_string(size) + " bytes";
}

std::string Shown(const std::string& path) { return quorvel::Shown(path); }

// "; did you mean 'make'?" when one of `known` is within two edits of `given`.
std::string DidYouMean(const std::string& given, const std::vector<std::string>& known)
{
    // Computes the edit distance (insert, delete or replace one character) from `given` to each
    // known name, with one row of the usual table kept in memory. Starting at 3 with a strict
    // comparison below lets through distances 0 to 2, and leaves a tie to the earlier name: "jon"
    // is one edit from both "job" and "join", and "job", declared first, is suggested.
    std::string best;
    std::size_t bestDistance = 3;
    for (const std::string& k : known) {
        // After step i, row[j] is the number of edits between the first i characters of `given`
        // and the first j of `k`. Before the first step i is 0, so row[j] is j: that many
        // insertions.
        std::vector<std::size_t> row(k.size() + 1);
        for (std::size_t j = 0; j <= k.size(); ++j)
            row[j] = j;
        for (std::size_t i = 1; i <= given.size(); ++i) {
            // The value up and to the left in the full table. It has to be saved before row[0] is
            // overwritten.
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= k.size(); ++j) {
                // Saved before the next line replaces it, because it is the diagonal for the
                // following column.
                const std::size_t up = row[j];
                // The three choices are dropping a character of `given`, adding one of `k`, or
                // pairing the two, which is free when they are equal. For "aply" and "apply" the
                // last cell comes to 1, the missing p.
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (given[i - 1] == k[j - 1] ? 0 : 1)});
                diagonal = up;
            }
        }
        if (row[k.size()] < bestDistance)
            bestDistance = row[k.size()], best = k;
    }
    return best.empty() ? "" : "; did you mean '" + best + "'?";
}

// The password of a secret key: from QUORVEL_PASSWORD when set (build
// machines), else typed at the terminal without echo.
constexpr const char* kPasswordVariable = "QUORVEL_PASSWORD";

// The variable, taken once at the start and removed from the environment,
// so that no program the run starts (a job, a signer) inherits it.
const std::optional<std::string>& PasswordFromEnvironment()
{
    // The lambda runs at the first call and its result stays for the rest of the run. Later calls
    // therefore still find the password although the variable is gone from the environment.
    static const std::optional<std::string> taken = []() -> std::optional<std::string> {
        const char* given = std::getenv(kPasswordVariable);
        // Unset and set to nothing are different answers: nullopt sends AskPassword to the
        // terminal, while an empty value is returned as the password, and Keygen then refuses it.
        if (given == nullptr)
            return std::nullopt;
        // Copied before the variable is removed, since the pointer from getenv need not stay valid
        // once the environment changes.
        std::string password = given;
        terminal::Forget(kPasswordVariable);
        return password;
    }();
    return taken;
}

// With the variable set, the prompt is not shown and repeated calls give the same answer. Callers
// that ask twice to compare, as Keygen does, have to allow for that.
std::string AskPassword(const std::string& prompt)
{
    if (const auto& given = PasswordFromEnvironment())
        return *given;
    const auto answer = terminal::AskSilently(prompt);
    if (!answer)
        throw quorvel::PatchError(std::string("A password is needed, but there is no terminal to ask it: set ") +
                                  kPasswordVariable);
    return *answer;
}

// Makes a key pair in an order that fails early: existing files first, then the password, then the
// slow sealing. `noPassword` leaves the password empty, and that empty string is what WriteKeyPair
// receives for an unsealed key.
int Keygen(const std::string& publicKey, const std::string& secretKey, bool noPassword, bool force)
{
    // Before any password is asked: what would be written over.
    for (const std::string& file : {publicKey, secretKey}) {
        std::error_code ec;
        // symlink_status looks at the name itself and does not follow it, so a link whose target
        // is gone still counts as an existing file and is refused without --force.
        if (!force && std::filesystem::symlink_status(PathOf(file), ec).type() != std::filesystem::file_type::not_found && !ec)
            throw quorvel::PatchError(quorvel::ErrorKind::Output,
                                      Shown(file) + " exists already: a key file is never written over unasked "
                                                    "(--force writes over it)");
    }
    std::string password;
    if (!noPassword) {
        password = AskPassword("Password for the new secret key: ");
        // The repeat guards against a typing slip, so it is left out when the password came from
        // the environment, where a second call would return the same value.
        if (!PasswordFromEnvironment() && AskPassword("The same password again: ") != password)
            throw quorvel::PatchError("The two passwords differ: no key was made");
        // An empty password would reach WriteKeyPair looking just like --no-password, so an
        // unsealed key would be made without having been asked for.
        if (password.empty())
            throw quorvel::PatchError("An empty password: give one, or ask for none with --no-password");
    }
    // Goes to standard error because main holds standard output back until the end, and this line
    // has to be seen while the wait lasts.
    if (!password.empty())
        std::fprintf(stderr, "Sealing the secret key with the password (a few seconds, on purpose)...\n");
    const std::string id = quorvel::WriteKeyPair(publicKey, secretKey, password, force);
    std::printf("key ID %s: public key %s, secret key %s%s\n", id.c_str(), Shown(publicKey).c_str(),
                Shown(secretKey).c_str(), noPassword ? " (no password)" : "");
    return 0;
}

// One set of values for all subcommands, each of which binds the fields it needs. A field can
// change its role with the command: `neu` is the rebuilt file for apply but the folder to look at
// for check and rollback, and `secretKey` is read by make and join but written by keygen. Exactly
// one subcommand runs per start, so the roles do not meet.
struct Options {
    std::string old, neu, patch = "patch.ptc", file, archive, secretKey, publicKeyOut, planDir, cache, oldRoot,
        newRoot, program;
    int32_t job = 0;
    // 16 times 1048576 is 16777216 bytes, the default that the help of --job-size states in words;
    // the two have to change together.
    int64_t jobSize = int64_t(16) << 20;
    std::vector<std::string> publicKeys;
    // The help texts of make repeat these defaults as plain text, so a new value here needs the
    // same change there.
    int32_t bufferSize = 1024, scanSpeed = 4;
    bool timings = false, reference = false, best = false, noPassword = false, force = false, replaceChanged = false,
         selfApplying = false;
#ifdef _WIN32
    std::string forSystem = "windows";
#else
    std::string forSystem = "linux";
#endif
    // Default means that no --format was given. Formats() has no word for it, so a user cannot ask
    // for it by name, and the engine can tell "not said" from an explicit tpf0.
    quorvel::PatchFormat format = quorvel::PatchFormat::Default;
};

// The applier a self-applying patch for `system` starts with: where the
// programs are installed, else where the build put it.
std::string ApplierFor(const std::string& system, const std::string& program)
{
    // Whatever is not "windows" is treated as Linux here; the check on --for lets just those two
    // words through. Another system would need both places changed.
    const bool windows = system == "windows";
    std::vector<std::string> places{Utf8(PathOf(program).parent_path() / (windows ? "quorvel-applier.exe" : "quorvel-applier"))};
    // Both macros are expanded inside braces, so each has to be a comma-separated list of C
    // strings. A null entry is skipped, which lets a build pass a list that names no applier.
    for (const char* place : windows ? std::vector<const char*>{QUORVEL_WINDOWS_APPLIERS}
                                     : std::vector<const char*>{QUORVEL_LINUX_APPLIERS})
        if (place != nullptr)
            places.push_back(place);
    return quorvel::FindApplier(system, places);
}

// The line that says what make wrote.
void SayWritten(const Options& o, const quorvel::PatchStats& stats)
{
    // Needs the finished patch on the disk: for a folder the counts are read back from the patch
    // itself, and `stats` serves the single-file case alone. The old side decides which of the two
    // it is.
    if (quorvel::IsFolder(o.old)) {
        const quorvel::PatchFacts f = quorvel::ReadPatchFacts(o.patch);
        // The total is the sum of the four kinds, so removed entries stand apart: 10 kept, 2
        // moved, 3 patched and 1 whole give "16 files", whatever number was removed.
        std::printf("%s written, %s: folder patch of %lld files (%lld patched, %lld moved or copied, %lld whole, "
                    "%lld kept), %lld entries removed\n",
                    Shown(o.patch).c_str(), SizeOf(o.patch).c_str(),
                    static_cast<long long>(f.keptFiles + f.movedFiles + f.patchedFiles + f.wholeFiles),
                    static_cast<long long>(f.patchedFiles), static_cast<long long>(f.movedFiles),
                    static_cast<long long>(f.wholeFiles), static_cast<long long>(f.keptFiles),
                    static_cast<long long>(f.removedEntries));
    } else {
        if (stats.format == quorvel::PatchFormat::Diff)
            std::printf("%s written, %s: diff kind, %lld records, %lld literal bytes\n", Shown(o.patch).c_str(),
                        SizeOf(o.patch).c_str(), static_cast<long long>(stats.copyRecords),
                        static_cast<long long>(stats.literalBytes));
        else
            std::printf("%s written, %s: %lld records (%lld copy, %lld literal), %lld literal bytes\n",
                        Shown(o.patch).c_str(), SizeOf(o.patch).c_str(),
                        static_cast<long long>(stats.copyRecords + stats.literalRecords),
                        static_cast<long long>(stats.copyRecords), static_cast<long long>(stats.literalRecords),
                        static_cast<long long>(stats.literalBytes));
    }
}

// Runs in a fixed order: find the applier, open the key, claim the signature, make the patch, sign
// it, report. What can fail cheaply comes before the long run, and signing needs the finished
// archive.
int Make(const Options& o)
{
    const std::string applier = o.selfApplying ? ApplierFor(o.forSystem, o.program) : "";
    quorvel::Tquorvel quorvel;
    quorvel.OldFile = o.old;
    quorvel.NewFile = o.neu;
    quorvel.PatchFile = o.patch;
    quorvel.BufferSize = o.bufferSize;
    quorvel.scanspeed = o.scanSpeed;
    if (o.reference)
        quorvel.search = quorvel::SearchMethod::Reference;
    quorvel.best = o.best;
    quorvel.format = o.format;
    // The key and its password first: a wrong one costs no run.
    std::optional<quorvel::Signer> key;
    // The prompt is handed over as a callback, so the question is put when Signer calls for a
    // password and not before.
    if (!o.secretKey.empty())
        key.emplace(quorvel::Signer(o.secretKey, [&] {
            return AskPassword("Password for " + Shown(o.secretKey) + ": ");
        }));
    if (key)
        key->Claim(quorvel.PatchFile);
    ProgressBar bar;
    // The bar is cleared first, or the message would be written into the line the bar occupies.
    // The callbacks hold references to locals of this function, which is sound because the
    // engine's run ends before they go out of scope.
    quorvel.onmessage = [&](const std::string& message) {
        bar.Clear();
        std::fprintf(stderr, "quorvel-cli: %s\n", message.c_str());
    };
    // The first report of the archive step marks the end of the stream's work.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    // The zero time point stands for "packing has not begun"; the first packing report replaces it
    // and later ones leave it alone.
    Clock::time_point packing{};
    quorvel.onprogress = [&](double fraction) { bar.Show("making", fraction); };
    quorvel.onitem = [&](const std::string& path, std::size_t done, std::size_t total) { bar.Item(path, done, total); };
    quorvel.onpackprogress = [&](double fraction) {
        if (packing == Clock::time_point{})
            packing = Clock::now();
        bar.Show("packing", fraction);
    };
    const bool written = o.selfApplying ? quorvel::MakeSelfApplying(quorvel, applier) : quorvel.MakePatch();
    bar.Clear();
    if (o.timings) {
        const Clock::time_point now = Clock::now();
        const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
        // Without a packing report the whole time counts as stream and the archive shows 0.000.
        // With a start at 10.0 s, the first packing report at 12.5 and the end at 13.0, the line
        // says stream 2.500 s, archive 0.500 s.
        if (packing == Clock::time_point{})
            packing = now;
        std::fprintf(stderr, "timings: stream %.3f s, archive %.3f s\n", seconds(packing - started),
                     seconds(now - packing));
    }
    // Leaves before Sign, so no signature is made for a patch that was not written. The timings
    // above are printed either way.
    if (!written)
        return 1;
    if (key) // the archive is complete and on the disk by now
        key->Sign(o.patch, o.old, o.neu);
    // Comes after signing: if Sign throws, none of the "written" lines is printed.
    SayWritten(o, quorvel.Stats());
    if (o.selfApplying)
        std::printf("%s is a self-applying patch for %s: run it beside the old %s (%s --help says how)\n",
                    Shown(o.patch).c_str(), o.forSystem == "windows" ? "Windows" : "Linux",
                    quorvel::IsFolder(o.old) ? "folder" : "file", Shown(o.patch).c_str());
    if (key)
        std::printf("%s written, signed by key ID %s\n", Shown(quorvel::SignatureName(o.patch)).c_str(),
                    key->Id().c_str());
    return 0;
}

int Plan(const Options& o)
{
    ProgressBar bar;
    // The options in braces are matched by position, not by name, so their order has to follow the
    // engine's struct. `o.program` goes along because the commands in jobs.txt start this program
    // again.
    const quorvel::PlanSummary plan =
        quorvel::WritePlan(o.old, o.neu, o.planDir, {o.bufferSize, o.scanSpeed, o.best, o.jobSize, o.format}, o.program,
                           o.cache, [&](double f) { bar.Show("planning", f); });
    bar.Clear();
    if (!plan.skipped.empty())
        std::fprintf(stderr, "quorvel-cli: %s\n", plan.skipped.c_str());
    // `waiting` counts the jobs still to be run, and the rest were met by the cache: 12 jobs with
    // 5 waiting prints 5 in jobs.txt and 7 parts from the cache.
    std::printf("%s written: %zu members in %zu jobs, %zu of them in %s/jobs.txt (%zu parts from the cache)\n",
                Shown(o.planDir).c_str(), plan.members, plan.jobs, plan.waiting, Shown(o.planDir).c_str(),
                plan.jobs - plan.waiting);
    return 0;
}

// Runs one job of a plan, possibly on another machine than the one that planned it; the two roots
// and the cache are passed on empty when they were not given. MakeJob names the part file, which
// is then measured for the report.
int Job(const Options& o)
{
    const std::string part = quorvel::MakeJob(o.planDir, o.job, o.oldRoot, o.newRoot, o.cache);
    std::printf("%s written, %s\n", Shown(part).c_str(), SizeOf(part).c_str());
    return 0;
}

int JoinPlan(const Options& o)
{
    // The key and its password first: a wrong one costs no join.
    std::optional<quorvel::Signer> key;
    if (!o.secretKey.empty())
        key.emplace(quorvel::Signer(o.secretKey, [&] { return AskPassword("Password for " + Shown(o.secretKey) + ": "); }));
    if (key)
        key->Claim(o.patch);
    ProgressBar bar;
    // The command line of join names neither folder, yet Sign wants both, so they come back from
    // the plan as `roots`.
    const quorvel::PlanRoots roots = quorvel::JoinPlan(o.planDir, o.patch, [&](double f) { bar.Show("joining", f); });
    bar.Clear();
    // Put out before signing, unlike in Make: if Sign throws, the output still says that the patch
    // itself was written, while the exit code is 1.
    std::printf("%s written, %s\n", Shown(o.patch).c_str(), SizeOf(o.patch).c_str());
    if (key) {
        key->Sign(o.patch, roots.oldRoot, roots.newRoot);
        std::printf("%s written, signed by key ID %s\n", Shown(quorvel::SignatureName(o.patch)).c_str(),
                    key->Id().c_str());
    }
    return 0;
}

// Borrows the patch engine's object for plain packing, with its fields in other roles: OldFile is
// the file to pack and NewFile the archive to write.
int Compress(const Options& o)
{
    quorvel::Tquorvel quorvel;
    quorvel.OldFile = o.file;
    quorvel.NewFile = o.archive;
    ProgressBar bar;
    quorvel.onmessage = [&](const std::string& message) {
        bar.Clear();
        std::fprintf(stderr, "quorvel-cli: %s\n", message.c_str());
    };
    quorvel.onpackprogress = [&](double fraction) { bar.Show("packing", fraction); };
    const bool written = quorvel.Compress();
    bar.Clear();
    if (!written)
        return 1;
    std::printf("%s written, %s\n", Shown(o.archive).c_str(), SizeOf(o.archive).c_str());
    return 0;
}

// What was printed must have reached standard output: a full disk or a
// closed descriptor is a failure like any other.
int Finish(int code)
{
    // Cleared so that a cause found below belongs to this flush and not to some earlier call.
    // ferror also catches a write that failed before, when the output outgrew the buffer; its
    // errno may be lost by now, hence the general wording. Either way the failure replaces the
    // command's own exit code.
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return code;
    const char* cause = errno != 0 ? std::strerror(errno) : "a write failed";
    std::fprintf(stderr, "quorvel-cli: Cannot write standard output: %s\n", cause);
    return 1;
}

// Declared ahead because main stands before the subcommands. The unnamed namespace reopened
// further down is the same one within this file, so the definition there matches.
int Run(int argc, char** argv);

} // namespace

int main(int argc, char** argv)
{
    if (!quorvel::OpenStandardDescriptors())
        return 1;
    // Everything printed leaves in one write at the end, so that its error is known.
    static char out[1 << 16];
    // Has to come before anything is written to stdout. The buffer is static because the stream
    // still uses it when the program exits, after main has returned.
    std::setvbuf(stdout, out, _IOFBF, sizeof out);
    terminal::Prepare();
    std::vector<std::string> arguments = terminal::Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& a : arguments)
        pointers.push_back(a.data());
    // Ends the list as argv does; the count passed to Run leaves this entry out. The other
    // pointers reach into the strings of `arguments`, so that vector must not change from here on.
    pointers.push_back(nullptr);
    return Finish(Run(int(arguments.size()), pointers.data()));
}

namespace {

// Like the other handlers, lets a failure leave as an exception and returns 0 when the engine
// comes back; Run turns exceptions into messages and exit codes.
int Rollback(const Options& o)
{
    quorvel::RollBackFolderApply(o.neu);
    std::printf("%s is back as it was before the interrupted apply\n", Shown(o.neu).c_str());
    return 0;
}

// The engine reports through callbacks, and the closing line is built from what they left behind.
// An empty `signer` means that no key ID was reported, and an empty `changes` selects the size of
// a file over the summary of a folder.
int Apply(const Options& o)
{
    std::string signer, changes;
    ProgressBar bar;
    quorvel::ApplyPatch(o.old, o.patch, o.neu,
                        quorvel::ApplyOptions{[&](double f) { bar.Show("applying", f); }, o.publicKeys,
                                              [&](const std::string& id) { signer = id; },
                                              [&](const std::string& path, std::size_t done, std::size_t total) {
                                                  bar.Item(path, done, total);
                                              },
                                              [&](const std::string& what) { changes = what; }, o.replaceChanged});
    bar.Clear();
    // The pointers from c_str() on these temporary strings hold until the end of this statement,
    // so they must not be stored in variables ahead of the call.
    std::printf("%s written, %s%s\n", Shown(o.neu).c_str(),
                changes.empty() ? SizeOf(o.neu).c_str() : ("a folder: " + changes).c_str(),
                signer.empty() ? "" : (", from a patch signed by key ID " + signer).c_str());
    return 0;
}

// VerifyPatch takes the new file before the patch, while ApplyPatch takes the patch before the new
// file. These are plain strings, so the compiler would not notice a swap. A result that holds text
// is the first thing to report and gives exit code 1.
int Verify(const Options& o)
{
    std::string signer;
    if (const auto difference = quorvel::VerifyPatch(
            o.old, o.neu, o.patch,
            quorvel::ApplyOptions{{}, o.publicKeys, [&](const std::string& id) { signer = id; }, {}, {}, false})) {
        std::fprintf(stderr, "quorvel-cli: %s\n", difference->c_str());
        return 1;
    }
    std::printf("%s turns %s into %s exactly%s\n", Shown(o.patch).c_str(), Shown(o.old).c_str(), Shown(o.neu).c_str(),
                signer.empty() ? "" : (", signed by key ID " + signer).c_str());
    return 0;
}

int Check(const Options& o)
{
    std::string signer;
    // Filled in by CheckFolder with the number of entries in the folder that the patch does not
    // name. They are mentioned but do not fail the check: 1 prints "1 entry", 2 prints "2
    // entries", and 0 prints nothing.
    std::size_t own = 0;
    if (const auto difference = quorvel::CheckFolder(
            o.patch, o.neu, quorvel::ApplyOptions{{}, o.publicKeys, [&](const std::string& id) { signer = id; }, {}, {}, false},
            &own)) {
        std::fprintf(stderr, "quorvel-cli: %s\n", difference->c_str());
        return 1;
    }
    std::printf("%s is what %s gives%s%s\n", Shown(o.neu).c_str(), Shown(o.patch).c_str(),
                own == 0 ? ""
                         : (", beside " + std::to_string(own) + (own == 1 ? " entry" : " entries") +
                            " of its own that the patch does not name")
                               .c_str(),
                signer.empty() ? "" : (", signed by key ID " + signer).c_str());
    return 0;
}

int Info(const Options& o)
{
    for (const std::string& line : quorvel::DescribePatch(o.patch, o.publicKeys))
        std::printf("%s\n", line.c_str());
    return 0;
}

// Fits Keygen to the signature that Command::run requires.
int KeygenCommand(const Options& o) { return Keygen(o.publicKeyOut, o.secretKey, o.noPassword, o.force); }

// A subcommand and what runs it once it is parsed.
struct Command {
    // Owned by the CLI::App it was added to, so a Command is valid only as long as that object.
    // `run` is a plain function pointer and can capture nothing, which is why the handlers get
    // their input through Options.
    CLI::App* app;
    int (*run)(const Options&);
};

// A whole number of at least 1, said in our words when it is not.
CLI::Validator AtLeastOne()
{
    // An empty string tells CLI11 that the value is accepted; other text is the error it reports.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            // The order matters: stoll throws on text without digits and on numbers too large for
            // it, and both are ruled out first. Ten digits fit easily, so "5000000000" gets as far
            // as the comparison and is refused there, not by an exception.
            if (digits && text.size() <= 10 && std::stoll(text) >= 1 && std::stoll(text) <= INT32_MAX)
                return {};
            return "takes a whole number from 1 to 2147483647, not '" + text + "'";
        },
        "N");
}

const std::map<std::string, quorvel::PatchFormat>& Formats()
{
    static const std::map<std::string, quorvel::PatchFormat> formats{{"tpf0", quorvel::PatchFormat::Tpf0},
                                                                     {"diff", quorvel::PatchFormat::Diff}};
    return formats;
}

// Each group of subcommands declared into `app`, filling `o` when parsed,
// with what runs each.
std::vector<Command> DeclareMaking(CLI::App& app, Options& o)
{
    CLI::App* make = app.add_subcommand("make", "describe NEW as records copied from OLD and literal bytes, and "
                                                "pack that patch stream into the ZIP archive PATCH");
    make->add_option("OLD", o.old, "the old file, or the old folder")->required();
    make->add_option("NEW", o.neu, "the new file, or the new folder (both folders: a folder patch)")->required();
    // The one positional here without required(): left out, `o.patch` keeps the default from
    // Options.
    make->add_option("PATCH", o.patch, "the patch archive to write (default patch.ptc)");
    make->add_option("--buffer-size", o.bufferSize, "shortest block taken from OLD (default 1024)")
        ->check(AtLeastOne());
    make->add_option("--scan-speed", o.scanSpeed, "growth of the skip step after a failed search (default 4)")
        ->check(AtLeastOne());
    make->add_option("--sign", o.secretKey, "sign the finished archive with this minisign secret key, as "
                                            "PATCH.minisig (a sealed key's password: QUORVEL_PASSWORD or the terminal)");
    make->add_flag("--self-applying", o.selfApplying,
                   "write PATCH as a program that applies itself where no Quorvel is installed (see --for)");
    // Make reads this value only together with --self-applying; alone it is accepted and changes
    // nothing.
    make->add_option("--for", o.forSystem, "the system the self-applying patch runs on: linux or windows (default: this one)")
        ->check(CLI::IsMember({"linux", "windows"}));
    make->add_flag("--timings", o.timings, "print on standard error how long the stream and the archive took");
    make->add_flag("--best", o.best, "the smallest patch it can make in the same format (slower)");
    make->add_option("--format", o.format,
                     "the patch kind: tpf0 (the single-file stream, the default for files) or diff (old bytes plus a "
                     "difference: far smaller patches of rebuilt programs); for folders each member is the smaller "
                     "of both unless tpf0 is asked for")
        ->transform(CLI::CheckedTransformer(Formats(), CLI::ignore_case));
    make->add_flag("--reference-search", o.reference,
                   "try every offset of OLD in turn: the same patch, far slower (for comparisons)");

    CLI::App* compress = app.add_subcommand("compress", "pack FILE into a new ZIP archive ARCHIVE");
    compress->add_option("FILE", o.file, "the file to pack")->required();
    compress->add_option("ARCHIVE", o.archive, "the archive to write")->required();

    return {{make, Make}, {compress, Compress}};
}

std::vector<Command> DeclareReceiving(CLI::App& app, Options& o)
{
    CLI::App* apply = app.add_subcommand("apply", "rebuild the new file from OLD and PATCH and write it as NEW");
    apply->add_option("OLD", o.old, "the old file the patch was made for")->required();
    apply->add_option("PATCH", o.patch, "the patch archive or bare stream")->required();
    apply->add_option("NEW", o.neu, "where the new file is written (may be OLD)")->required();
    apply->add_flag("--replace-changed", o.replaceChanged,
                    "in place: replace or remove files of OLD even when they are not as the patch was made "
                    "(edited since, or of another release)");

    CLI::App* verify = app.add_subcommand("verify", "check that PATCH turns OLD into exactly NEW (exit 0 only then)");
    // Positionals are filled in the order they are declared, so verify takes NEW before PATCH
    // while apply takes PATCH before NEW. Reordering these lines would change the command line
    // that scripts use.
    verify->add_option("OLD", o.old, "the old file")->required();
    verify->add_option("NEW", o.neu, "the new file")->required();
    verify->add_option("PATCH", o.patch, "the patch archive or bare stream")->required();

    CLI::App* info = app.add_subcommand("info", "show what PATCH holds and which checks it carries");
    info->add_option("PATCH", o.patch, "the patch archive or bare stream")->required();

    CLI::App* check = app.add_subcommand("check", "check FOLDER against what the folder patch PATCH gives, without "
                                                  "the old folder (after an in-place apply): exit 0 when every entry "
                                                  "the patch names is as it gives it");
    check->add_option("PATCH", o.patch, "the folder patch")->required();
    check->add_option("FOLDER", o.neu, "the folder to check")->required();

    // The four handlers pass `o.publicKeys` on to the engine. A command added to this list has to
    // do the same, or the option would be accepted without effect. take_all keeps the values of
    // repeated options together.
    for (CLI::App* sub : {apply, verify, info, check})
        sub->add_option("--public-key", o.publicKeys,
                        "accept PATCH only when PATCH.minisig is a matching signature by this minisign public key "
                        "(may be given more than once: any of them)")
            ->take_all();

    return {{apply, Apply}, {verify, Verify}, {info, Info}, {check, Check}};
}

std::vector<Command> DeclarePlans(CLI::App& app, Options& o)
{
    CLI::App* plan = app.add_subcommand("plan", "match OLD_DIR and NEW_DIR and write PLANDIR: the plan, parts/ and "
                                                "jobs.txt, one job command a line, for any engine that runs them");
    plan->add_option("OLD_DIR", o.old, "the old folder")->required();
    plan->add_option("NEW_DIR", o.neu, "the new folder")->required();
    plan->add_option("PLANDIR", o.planDir, "the plan folder to write")->required();
    plan->add_flag("--best", o.best, "the smallest patches (as make --best)");
    plan->add_option("--format", o.format, "the members' kind, as make --format (default: each the smallest)")
        ->transform(CLI::CheckedTransformer(Formats(), CLI::ignore_case));
    plan->add_option("--buffer-size", o.bufferSize, "as for make")->check(AtLeastOne());
    plan->add_option("--scan-speed", o.scanSpeed, "as for make")->check(AtLeastOne());
    plan->add_option("--job-size", o.jobSize, "gather small files into jobs of about N bytes (default 16777216); "
                                              "the archive does not depend on it")
        ->check(CLI::PositiveNumber);

    CLI::App* job = app.add_subcommand("job", "make part ID of the plan in PLANDIR, into PLANDIR/parts/");
    job->add_option("PLANDIR", o.planDir, "the plan folder")->required();
    job->add_option("ID", o.job, "the job's id")->required()->check(CLI::Validator(
        [](std::string& text) -> std::string {
            const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            // Unlike AtLeastOne this accepts 0, the first job's number. No lower bound is needed,
            // since text of digits alone cannot be negative.
            if (digits && text.size() <= 10 && std::stoll(text) <= INT32_MAX)
                return {};
            return "takes a job's number as jobs.txt names it (0, 1, 2, ...), not '" + text + "'";
        },
        "ID"));
    job->add_option("--old-root", o.oldRoot, "where the old folder lies on this machine");
    job->add_option("--new-root", o.newRoot, "where the new folder lies on this machine");

    for (CLI::App* sub : {plan, job})
        sub->add_option("--cache", o.cache, "a folder of parts made before, keyed by the files and the options");

    CLI::App* join = app.add_subcommand("join", "write the folder patch PATCH from PLANDIR's plan and parts, "
                                                "byte for byte what make writes");
    // Join takes no folders, format or sizes: those were settled when the plan was written.
    join->add_option("PLANDIR", o.planDir, "the plan folder")->required();
    join->add_option("PATCH", o.patch, "the patch archive to write")->required();
    join->add_option("--sign", o.secretKey, "sign the patch with this minisign secret key (PATCH.minisig beside it)");

    return {{plan, Plan}, {job, Job}, {join, JoinPlan}};
}

std::vector<Command> DeclareKeys(CLI::App& app, Options& o)
{
    CLI::App* rollback = app.add_subcommand("rollback", "put FOLDER back as it was before an interrupted folder "
                                                        "apply (the one whose journal it holds)");
    rollback->add_option("FOLDER", o.neu, "the folder the apply was writing")->required();

    CLI::App* keygen = app.add_subcommand("keygen", "make a minisign key pair for signing patches; the secret key is "
                                                    "sealed with a password (QUORVEL_PASSWORD or the terminal)");
    keygen->add_option("PUBKEY", o.publicKeyOut, "the public key file to write, for the receivers")->required();
    // The same field that --sign fills for make and join, but here it names a file to be created.
    keygen->add_option("SECKEY", o.secretKey, "the secret key file to write, readable by you only")->required();
    keygen->add_flag("--no-password", o.noPassword, "leave the secret key unsealed");
    keygen->add_flag("--force", o.force, "write over existing key files");

    return {{rollback, Rollback}, {keygen, KeygenCommand}};
}

// Every subcommand, in the order the help lists them.
std::vector<Command> Declare(CLI::App& app, Options& o)
{
    std::vector<Command> all;
    // The four functions need one common signature to stand in this list. Their order also settles
    // which command DidYouMean prefers when two are equally near.
    for (const auto& declare : {DeclareMaking, DeclareReceiving, DeclarePlans, DeclareKeys})
        for (const Command& command : declare(app, o))
            all.push_back(command);
    return all;
}

// Parses the command line, saying a usage error (with the nearest command or
// option) or the help; the exit code when the run ends here.
std::optional<int> Parse(CLI::App& app, int argc, char** argv)
{
    std::vector<std::string> commands;
    // The empty filter asks CLI11 for the declared subcommands; without an argument the call would
    // return those already parsed, and nothing has been parsed yet.
    for (const CLI::App* sub : app.get_subcommands({}))
        commands.push_back(sub->get_name());
    const std::string command = argc >= 2 ? argv[1] : "";
    try {
        // No arguments at all is treated as a request for help: this exception carries exit code 0
        // and takes the help branch below.
        if (argc < 2)
            throw CLI::CallForHelp();
        // The first word is checked ahead of the parser so that the suggestion can go with it:
        // "aply" gives "unknown command aply; did you mean 'apply'?". Words that begin with a
        // dash, such as --help, are left to the parser.
        if (command.empty() || (command[0] != '-' &&
                                std::find(commands.begin(), commands.end(), command) == commands.end()))
            throw CLI::ExtrasError("unknown command " + command + DidYouMean(command, commands),
                                   CLI::ExitCodes::ExtrasError);
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) { // help or version, through stdio like all else printed
            std::ostringstream text;
            const int code = app.exit(e, text, text);
            std::fputs(text.str().c_str(), stdout);
            return code;
        }
        // A misspelt option: the command's own options are the candidates.
        std::string hint;
        const bool isCommand = std::find(commands.begin(), commands.end(), command) != commands.end();
        // ExtrasError means that arguments were left over, which is how a misspelt option shows
        // up. Other errors, such as a missing file name, get no suggestion.
        if (isCommand && dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
            std::vector<std::string> options;
            for (const CLI::Option* option : app.get_subcommand(command)->get_options())
                for (const std::string& name : option->get_lnames())
                    options.push_back("--" + name);
            // Starts behind the program and command names and stops at the first argument that
            // yields a suggestion.
            for (int i = 2; i < argc && hint.empty(); ++i) {
                // Cuts off a value joined by '=': "--scan-sped=4" is compared as "--scan-sped",
                // one edit from "--scan-speed". Without '=' find gives npos, and substr keeps the
                // whole text.
                const std::string given = std::string(argv[i]).substr(0, std::string(argv[i]).find('='));
                if (given.rfind("--", 0) == 0 && std::find(options.begin(), options.end(), given) == options.end())
                    hint = DidYouMean(given, options);
            }
        }
        std::fprintf(stderr, "quorvel-cli: %s%s (see quorvel-cli %s--help)\n", e.what(), hint.c_str(),
                     isCommand ? (command + " ").c_str() : "");
        // CLI11 has its own codes for the different errors; they are folded into the one code that
        // the footer promises for usage errors.
        return 2;
    }
    return std::nullopt;
}

int Run(int argc, char** argv)
{
    quorvel::RemoveScratchOnSignals();
    // Called for its effect, the result being unused: the variable has to be gone before any
    // command can start another program.
    PasswordFromEnvironment();
    // Jobs' commands start the program as it was started here.
    const std::string started = argv[0];
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(PathOf(started), ec);
    CLI::App app{"Quorvel makes binary patches: it describes a new file as records copied from an old file and "
                 "literal bytes, and packs that patch stream into a ZIP archive.",
                 "quorvel-cli"};
    app.set_version_flag("--version", std::string("quorvel-cli ") + QUORVEL_VERSION);
    app.require_subcommand(1);
    app.footer("A file named - is standard input (OLD and NEW of make, OLD of apply and verify). "
               "-- ends the options, so that a file whose name begins with - can be named.\n"
               "Exit codes: 0 success, 1 a failure, 2 a usage error.");
    Options o;
    // A name with a slash is made absolute so that the job commands also work from another folder:
    // "bin/quorvel-cli" started in /work becomes "/work/bin/quorvel-cli". A bare name was found
    // through the search path and stays as it is, since joining it to the current folder could
    // name a file that does not exist.
    o.program = started.find('/') != std::string::npos && !ec ? [&] {
        const std::u8string text = absolute.u8string();
        return std::string(text.begin(), text.end());
    }() : started;
    // Has to come before Parse, which fills the fields of `o` that are bound here.
    const std::vector<Command> commands = Declare(app, o);
    if (const std::optional<int> ended = Parse(app, argc, argv))
        return *ended;
    try {
        // require_subcommand(1) lets the parse succeed with exactly one subcommand, so at most one
        // handler runs.
        for (const Command& command : commands)
            if (command.app->parsed())
                return command.run(o);
        return 2;
    } catch (const std::bad_alloc&) {
        // The handlers are tried from the top, so the one for std::exception has to stay last:
        // std::bad_alloc derives from it and would otherwise end up there. The fixed text here
        // needs no string to be built when memory has run out.
        std::fprintf(stderr, "quorvel-cli: %s\n", "Out of memory");
        return 1;
    } catch (const quorvel::PatchError& e) {
        // The same patch applied twice is no failure: said, and nothing written.
        if (e.kind() == quorvel::ErrorKind::UpToDate) {
            // Goes to standard output with exit code 0, so a script that applies a patch again
            // sees a success.
            std::printf("%s\n", e.what());
            return 0;
        }
        std::fprintf(stderr, "quorvel-cli: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-cli: %s\n", e.what());
        return 1;
    }
}

} // namespace
