/*
 * Carries out the release work on the line's database and reports it on the console. Each command
 * opens its own connection through WithReleases, hands over its work as a lambda that gets a
 * ReleaseStore, and returns that lambda's exit status. Failures come back as an Outcome, whose
 * reason Refused prints on Err; a failed connection keeps the status that Connect gave. Adding
 * reads its file before it connects, and getting writes one after the image has arrived. Product,
 * image and login names pass through Shown or Clipped before they go to Out.
 */
#include "release_commands.h"

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <ostream>
#include <vector>

#include "line_store.h"
#include "release_store.h"
#include "update_events.h"

namespace pellor::line {
namespace {

using records::Outcome;
using records::Release;

int Refused(const Outcome& outcome, Console console) {
    console.Err << "pellor-line: " << outcome.Reason() << "\n";
    return ExitRefused;
}

// Connected to the store, then the work; each says why it cannot go on.
template <typename Work>
int WithReleases(const std::string& conninfo, Console console, Work&& work) {
    records::LineStore store(conninfo);
    if (const int status = Connect(store, console); status != ExitSucceeded) return status;
    records::ReleaseStore releases(store);
    return work(releases);
}

// Gives, for example, "K15 1.23 (release 7)".
std::string Describe(const Release& release) {
    return Shown(release.Product) + " " + release.VersionText + " (release " + std::to_string(release.Id) +
           ")";
}

}  // namespace

int AddRelease(const std::string& conninfo, const ReleaseToAdd& toAdd, Console console) {
    std::string imageName;
    std::vector<uint8_t> image;
    // Read and checked before connecting, so a refused file costs no connection and exits with 1
    // even when the database is away. Fills imageName and image, which the lambda below uses by
    // reference.
    if (Outcome read = records::ReadReleaseFile(toAdd.File, toAdd.Product, imageName, image); !read)
        return Refused(read, console);
    return WithReleases(conninfo, console, [&](records::ReleaseStore& releases) {
        int64_t id = 0;
        if (Outcome added = releases.Add(toAdd.Product, toAdd.Version, imageName, image, toAdd.Notes, id);
            !added)
            return Refused(added, console);
        // The size and digest are taken from the bytes read from the file, not read back from the
        // database.
        console.Out << "Added release " << id << ": " << Shown(toAdd.Product) << " "
                    << pellor::VersionText(toAdd.Version) << ", " << Shown(imageName) << ", " << image.size()
                    << " bytes, SHA-256 " << records::DigestOf(image) << ".\n"
                    << "It is a draft until another login approves it: pellor-line release approve " << id
                    << "\n";
        // The cast keeps the lambda to one return type: Refused gives int, and a bare enumerator
        // beside it would make the deduction fail. The other lambdas cast for the same reason.
        return static_cast<int>(ExitSucceeded);
    });
}

int ApproveRelease(const std::string& conninfo, int64_t id, Console console) {
    return WithReleases(conninfo, console, [&](records::ReleaseStore& releases) {
        if (Outcome approved = releases.Approve(id); !approved) return Refused(approved, console);
        // Approve reports only an outcome, so the release is read again for the product and
        // version in the message.
        std::optional<Release> release;
        if (Outcome read = releases.Show(id, release); !read || !release) return Refused(read, console);
        console.Out << "Approved " << Describe(*release) << ": stations may flash it now.\n";
        return static_cast<int>(ExitSucceeded);
    });
}

int RetireRelease(const std::string& conninfo, int64_t id, Console console) {
    return WithReleases(conninfo, console, [&](records::ReleaseStore& releases) {
        if (Outcome retired = releases.Retire(id); !retired) return Refused(retired, console);
        console.Out << "Retired release " << id << ": no station will fetch it again.\n";
        return static_cast<int>(ExitSucceeded);
    });
}

int RemoveRelease(const std::string& conninfo, int64_t id, Console console) {
    return WithReleases(conninfo, console, [&](records::ReleaseStore& releases) {
        if (Outcome removed = releases.Remove(id); !removed) return Refused(removed, console);
        console.Out << "Removed draft release " << id << ": its product's version may be added again.\n";
        return static_cast<int>(ExitSucceeded);
    });
}

int ListReleases(const std::string& conninfo, const std::string& product, Console console) {
    return WithReleases(conninfo, console, [&](records::ReleaseStore& releases) {
        std::vector<Release> found;
        if (Outcome read = releases.List(product, found); !read) return Refused(read, console);
        // Finding nothing is an answer, not a refusal, so it exits with 0.
        if (found.empty()) {
            console.Out << "No releases" << (product.empty() ? "" : " of " + Shown(product)) << ".\n";
            return static_cast<int>(ExitSucceeded);
        }
        // Prints the heading and the rows alike, so the columns line up. setw holds for one field
        // only and is repeated, while left stays set, so each row starts with right again for the
        // id. setw pads but does not cut: product and approver are therefore clipped to the same
        // 16 and 14, and 19 is the length of a time such as "2026-12-17 05:30:23". The image name
        // comes last and may have any length.
        auto row = [&console](const std::string& id, const std::string& product, const std::string& version,
                              const std::string& state, const std::string& added, const std::string& approved,
                              const std::string& image) {
            console.Out << std::right << std::setw(5) << id << "  " << std::left << std::setw(16) << product
                        << " " << std::setw(11) << version << " " << std::setw(8) << state << " "
                        << std::setw(19) << added << " " << std::setw(14) << approved << " " << image << "\n";
        };
        row("ID", "PRODUCT", "VERSION", "STATE", "ADDED", "APPROVED BY", "IMAGE");
        for (const Release& release : found)
            row(std::to_string(release.Id), Clipped(release.Product, 16), release.VersionText,
                records::ReleaseStateKey(release.State), LocalTime(release.AddedAt),
                Clipped(release.ApprovedBy.value_or("-"), 14), Shown(release.ImageName));
        return static_cast<int>(ExitSucceeded);
    });
}

int ShowRelease(const std::string& conninfo, int64_t id, Console console) {
    return WithReleases(conninfo, console, [&](records::ReleaseStore& releases) {
        std::optional<Release> release;
        if (Outcome read = releases.Show(id, release); !read) return Refused(read, console);
        // An unknown id is not a failed read: Show succeeds and leaves release empty, so the
        // reason is made here.
        if (!release) return Refused(Outcome::Failure("there is no release " + std::to_string(id)), console);
        const auto when = [](const std::optional<records::UtcMoment>& moment) {
            return moment ? LocalTime(*moment) : std::string("-");
        };
        console.Out << "Release:     " << release->Id << "\n"
                    << "Product:     " << Shown(release->Product) << "\n"
                    << "Version:     " << release->VersionText << " (" << release->Version << ")\n"
                    << "State:       " << records::ReleaseStateKey(release->State) << "\n"
                    << "Image:       " << Shown(release->ImageName) << ", " << release->ImageSize
                    << " bytes\n"
                    << "SHA-256:     " << release->ImageSha256 << "\n"
                    << "Added:       " << LocalTime(release->AddedAt) << " by " << Shown(release->AddedBy)
                    << "\n"
                    << "Approved:    " << when(release->ApprovedAt) << " by "
                    << Shown(release->ApprovedBy.value_or("-")) << "\n";
        // Left out unless the release is retired, whereas the Approved line is always printed and
        // shows "-" for what is not set.
        if (release->RetiredAt)
            console.Out << "Retired:     " << when(release->RetiredAt) << " by "
                        << Shown(release->RetiredBy.value_or("-")) << "\n";
        console.Out << "Notes:       " << Shown(release->Notes) << "\n";
        return static_cast<int>(ExitSucceeded);
    });
}

int GetRelease(const std::string& conninfo, int64_t id, const std::string& output, Console console) {
    return WithReleases(conninfo, console, [&](records::ReleaseStore& releases) {
        Release release;
        std::vector<uint8_t> image;
        if (Outcome read = releases.Get(id, release, image); !read) return Refused(read, console);
        // Beside the target first, so that a failed write leaves no half image
        // under the name asked for.
        const std::filesystem::path target(output);
        // For k15.bin this is k15.bin.partial in the same directory, so the rename below does not
        // have to cross file systems.
        const std::filesystem::path partial = target.string() + ".partial";
        {
            // The inner block closes the file before it is renamed.
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(image.data()),
                      static_cast<std::streamsize>(image.size()));
            // Pushes out what is still buffered, so that the one test below covers a failed open,
            // write or flush.
            out.flush();
            if (!out) {
                std::error_code ignored;
                // The overload with an error code does not throw, so a failed clean-up cannot hide
                // the write error reported next.
                std::filesystem::remove(partial, ignored);
                return Refused(Outcome::Failure("cannot write " + output), console);
            }
        }
        std::error_code error;
        std::filesystem::rename(partial, target, error);
        if (error) {
            // Copied first, because the remove below reuses error and would overwrite the reason
            // the rename failed.
            const std::string reason = error.message();
            std::filesystem::remove(partial, error);
            return Refused(Outcome::Failure("cannot write " + output + ": " + reason), console);
        }
        console.Out << "Wrote " << Describe(release) << " to " << Shown(output) << ": " << image.size()
                    << " bytes, SHA-256 " << release.ImageSha256 << " checked.\n";
        return static_cast<int>(ExitSucceeded);
    });
}

}  // namespace pellor::line
