/*
 * Runs the SQL behind the releases table: adding drafts, approving, retiring and removing
 * releases, and reading them back with or without their image. Each public method hands
 * Store.Transact a callback that opens its own transaction, and a write takes effect only at
 * commit, so a throw before it leaves the table as it was. SQL errors without a message of their
 * own go through Refuse, which turns them into one sentence. Reads share Columns and FromRow,
 * whose order must stay in step.
 */
#include "release_store.h"

#include <pqxx/pqxx>

#include <stdexcept>

#include "line_schema.h"
#include "update_events.h"
#include "utc_text.h"

namespace pellor::records {
namespace {

// FromRow reads these by position, 0 to 14, and the reads that append the image find it at 15, so
// a column added or moved here means changing those indexes too. Times are turned to UTC before
// formatting, so the session's time zone has no effect; a result ends like T08:15:00.250000Z.
const std::string Columns =
    "release_id, product, version, version_text, image_name, image_size, image_sha256, notes, added_by, "
    "to_char(added_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'), approved_by, "
    "to_char(approved_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'), retired_by, "
    "to_char(retired_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'), state";

Release FromRow(const pqxx::row& row) {
    Release release;
    release.Id = row[0].as<int64_t>();
    release.Product = row[1].as<std::string>();
    // Version travels as a 64-bit integer both ways, since the upper half of uint32_t, such as
    // 4294967295, does not fit a signed 32-bit integer.
    release.Version = static_cast<uint32_t>(row[2].as<int64_t>());
    release.VersionText = row[3].as<std::string>();
    release.ImageName = row[4].as<std::string>();
    release.ImageSize = row[5].as<uint64_t>();
    release.ImageSha256 = row[6].as<std::string>();
    release.Notes = row[7].as<std::string>();
    release.AddedBy = row[8].as<std::string>();
    release.AddedAt = UtcFromText(row[9].as<std::string>()).value_or(UtcMoment{});
    if (!row[10].is_null()) release.ApprovedBy = row[10].as<std::string>();
    if (!row[11].is_null()) release.ApprovedAt = UtcFromText(row[11].as<std::string>());
    if (!row[12].is_null()) release.RetiredBy = row[12].as<std::string>();
    if (!row[13].is_null()) release.RetiredAt = UtcFromText(row[13].as<std::string>());
    release.State = ReleaseStateFromKey(row[14].as<std::string>()).value_or(ReleaseState::Draft);
    return release;
}

// The database's own sentence, without libpq's "ERROR:" and line breaks; a
// refusal for want of the role says which role it takes.
[[noreturn]] void Refuse(const pqxx::sql_error& error) {
    // SQLSTATE 42501 is PostgreSQL's insufficient_privilege; the code is compared as well as the
    // exception's type, so an error that arrives as a plain sql_error still gets the message about
    // the role.
    if (dynamic_cast<const pqxx::insufficient_privilege*>(&error) != nullptr || error.sqlstate() == "42501")
        throw std::runtime_error(std::string("this login may not do it: adding, approving, retiring and "
                                             "removing releases takes a member of ") +
                                 ReleaseManagerRole);
    // For example, "ERROR:  release 7 is approved\nDETAIL: more" loses its first six characters,
    // then the two spaces, then everything from the line break on, which leaves "release 7 is
    // approved". Text made of nothing but spaces ends up empty.
    std::string text = error.what();
    if (text.rfind("ERROR:", 0) == 0) text.erase(0, 6);
    const size_t start = text.find_first_not_of(' ');
    text.erase(0, start == std::string::npos ? text.size() : start);
    if (const size_t end = text.find('\n'); end != std::string::npos) text.erase(end);
    throw std::runtime_error(text);
}

// Refused unless the bytes are the ones the release names.
void CheckBytes(const Release& release, const std::vector<uint8_t>& image) {
    // The sizes are compared first, so an image of the wrong length is refused without being
    // hashed. The digests are compared as text, which works because Add stores what DigestOf
    // returned.
    if (image.size() != release.ImageSize || DigestOf(image) != release.ImageSha256)
        throw std::runtime_error("the image of release " + std::to_string(release.Id) +
                                 " does not match its SHA-256 " + release.ImageSha256 +
                                 ": the store's copy is damaged");
}

std::vector<uint8_t> Bytes(const pqxx::field& field) {
    const pqxx::binarystring binary(field);
    return std::vector<uint8_t>(binary.data(), binary.data() + binary.size());
}

}  // namespace

// The size and digest are computed here from the bytes being stored, so the row agrees with its
// image from the start and CheckBytes can hold later reads to it. The insert names no state,
// added_by or added_at; their values come from the database.
Outcome ReleaseStore::Add(const std::string& product, uint32_t version, const std::string& imageName,
                          const std::vector<uint8_t>& image, const std::string& notes, int64_t& id) {
    id = 0;
    return Store.Transact("add the release", [&](pqxx::connection_base& connection) {
        try {
            pqxx::work work(connection);
            const std::string bytes(image.begin(), image.end());
            const pqxx::row row = work.exec_params1(
                "INSERT INTO releases (product, version, version_text, image, image_name, image_size, "
                "image_sha256, notes) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING release_id",
                product, static_cast<int64_t>(version), pellor::VersionText(version),
                pqxx::binarystring(bytes), imageName, static_cast<int64_t>(image.size()), DigestOf(image),
                notes);
            // id is set after the commit, so a commit that fails leaves it at 0. The row can still
            // be read then, because its data is held on the client.
            work.commit();
            id = row[0].as<int64_t>();
        } catch (const pqxx::unique_violation&) {
            // unique_violation derives from sql_error, so its handler has to stand first; in the
            // other order a duplicate would come back in the database's words.
            throw std::runtime_error("the store already holds " + product + " version " +
                                     pellor::VersionText(version) + "; a version names one image");
        } catch (const pqxx::sql_error& error) {
            Refuse(error);
        }
    });
}

namespace {

// Moves release id to state, as the database allows.
Outcome Move(LineStore& store, int64_t id, ReleaseState state, const char* doing) {
    const std::string key = ReleaseStateKey(state);
    return store.Transact(
        std::string(doing) + " release " + std::to_string(id), [&](pqxx::connection_base& connection) {
            try {
                pqxx::work work(connection);
                // The state test and the change are one statement, so a release already in the
                // target state returns no row. When release 7 is approved twice, the second UPDATE
                // returns nothing, the SELECT finds the row, and the caller reads "release 7 is
                // already approved".
                const pqxx::result moved = work.exec_params(
                    "UPDATE releases SET state = $2 WHERE release_id = $1 AND state <> $2 RETURNING 1", id,
                    key);
                if (moved.empty()) {
                    // Nothing moved: say whether it is missing or there already.
                    const pqxx::result found =
                        work.exec_params("SELECT state FROM releases WHERE release_id = $1", id);
                    if (found.empty()) throw std::runtime_error("there is no release " + std::to_string(id));
                    throw std::runtime_error("release " + std::to_string(id) + " is already " + key);
                }
                work.commit();
            } catch (const pqxx::sql_error& error) {
                Refuse(error);
            }
        });
}

}  // namespace

Outcome ReleaseStore::Approve(int64_t id) { return Move(Store, id, ReleaseState::Approved, "approve"); }

Outcome ReleaseStore::Retire(int64_t id) { return Move(Store, id, ReleaseState::Retired, "retire"); }

Outcome ReleaseStore::Remove(int64_t id) {
    return Store.Transact("remove release " + std::to_string(id), [&](pqxx::connection_base& connection) {
        try {
            pqxx::work work(connection);
            // FOR UPDATE locks the row until the transaction ends, so no one can approve the
            // release between the state check and the DELETE.
            const pqxx::result found =
                work.exec_params("SELECT state FROM releases WHERE release_id = $1 FOR UPDATE", id);
            if (found.empty()) throw std::runtime_error("there is no release " + std::to_string(id));
            const std::string state = found[0][0].as<std::string>();
            if (state != ReleaseStateKey(ReleaseState::Draft))
                throw std::runtime_error("release " + std::to_string(id) + " is " + state +
                                         ": only a draft can be removed; retire it instead");
            work.exec_params0("DELETE FROM releases WHERE release_id = $1", id);
            work.commit();
        } catch (const pqxx::sql_error& error) {
            Refuse(error);
        }
    });
}

Outcome ReleaseStore::List(const std::string& product, std::vector<Release>& releases) {
    releases.clear();
    return Store.Transact("list the releases", [&](pqxx::connection_base& connection) {
        try {
            pqxx::read_transaction work(connection);
            for (const pqxx::row& row :
                 work.exec_params("SELECT " + Columns +
                                      " FROM releases WHERE $1 = '' OR product = $1 "
                                      "ORDER BY product, version DESC, release_id DESC",
                                  product))
                releases.push_back(FromRow(row));
        } catch (const pqxx::sql_error& error) {
            Refuse(error);
        }
    });
}

Outcome ReleaseStore::Show(int64_t id, std::optional<Release>& release) {
    release.reset();
    return Store.Transact("read release " + std::to_string(id), [&](pqxx::connection_base& connection) {
        try {
            pqxx::read_transaction work(connection);
            const pqxx::result found =
                work.exec_params("SELECT " + Columns + " FROM releases WHERE release_id = $1", id);
            if (!found.empty()) release = FromRow(found[0]);
        } catch (const pqxx::sql_error& error) {
            Refuse(error);
        }
    });
}

Outcome ReleaseStore::Get(int64_t id, Release& release, std::vector<uint8_t>& image) {
    image.clear();
    return Store.Transact("read release " + std::to_string(id), [&](pqxx::connection_base& connection) {
        try {
            pqxx::read_transaction work(connection);
            const pqxx::result found =
                work.exec_params("SELECT " + Columns + ", image FROM releases WHERE release_id = $1", id);
            if (found.empty()) throw std::runtime_error("there is no release " + std::to_string(id));
            release = FromRow(found[0]);
            image = Bytes(found[0][15]);
        } catch (const pqxx::sql_error& error) {
            Refuse(error);
        }
        // The caller must look at the Outcome before using release or image: both are filled
        // before this check runs.
        CheckBytes(release, image);
    });
}

namespace {

// The approved release of request, with its bytes when image is given.
Outcome ReadApproved(LineStore& store, const ReleaseRequest& request, std::optional<Release>& release,
                     std::vector<uint8_t>* image) {
    release.reset();
    if (image) image->clear();
    const std::string asked =
        request.Version ? request.Product + "@" + pellor::VersionText(*request.Version) : request.Product;
    return store.Transact("read the approved release " + asked, [&](pqxx::connection_base& connection) {
        try {
            pqxx::read_transaction work(connection);
            // An optional without a value goes as NULL, which switches the version test off, so
            // the highest approved version wins. With versions 5 and 9 approved, a request that
            // names none gets 9, one that names 5 gets 5, and one that names 7 gets no row.
            const pqxx::result found = work.exec_params(
                "SELECT " + Columns + (image ? ", image" : "") +
                    " FROM releases WHERE state = 'approved' AND product = $1 "
                    "AND ($2::bigint IS NULL OR version = $2) ORDER BY version DESC LIMIT 1",
                request.Product,
                request.Version ? std::optional<int64_t>(*request.Version) : std::optional<int64_t>());
            // No approved release is an answer, not an error: release stays nothing. Returning
            // here also keeps the check below from reading through an empty optional.
            if (found.empty()) return;
            release = FromRow(found[0]);
            if (image) *image = Bytes(found[0][15]);
        } catch (const pqxx::sql_error& error) {
            Refuse(error);
        }
        if (!image) return;
        try {
            CheckBytes(*release, *image);
        } catch (...) {
            // The caller's variables were filled before the check, so both are emptied before the
            // error goes on; a release that comes back with an image is one whose bytes matched.
            release.reset();
            image->clear();
            throw;
        }
    });
}

}  // namespace

Outcome ReleaseStore::GetApproved(const ReleaseRequest& request, std::optional<Release>& release,
                                  std::vector<uint8_t>& image) {
    return ReadApproved(Store, request, release, &image);
}

Outcome ReleaseStore::FindApproved(const ReleaseRequest& request, std::optional<Release>& release) {
    return ReadApproved(Store, request, release, nullptr);
}

}  // namespace pellor::records
