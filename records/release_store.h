// The releases in the line's store: what pellor-line release does as a
// release manager, and what a station reads. The database decides who may do
// what; a refusal comes back as one sentence that says why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "line_store.h"
#include "outcome.h"
#include "release.h"

namespace pellor::records {

class ReleaseStore {
public:
    explicit ReleaseStore(LineStore& store) : Store(store) {}

    // A new draft of product at version; the image as ReadReleaseFile gave it.
    Outcome Add(const std::string& product, uint32_t version, const std::string& imageName,
                const std::vector<uint8_t>& image, const std::string& notes, int64_t& id);
    // By a login other than the one that added it.
    Outcome Approve(int64_t id);
    Outcome Retire(int64_t id);
    // A draft, never approved, gone for good with its version number free
    // again; the database refuses any other release.
    Outcome Remove(int64_t id);

    // Newest first; every product when product is empty. A station sees
    // approved releases only.
    Outcome List(const std::string& product, std::vector<Release>& releases);
    // One release without its bytes, or nothing when there is none the login may see.
    Outcome Show(int64_t id, std::optional<Release>& release);
    // One release with its bytes, refused unless they match its size and SHA-256.
    Outcome Get(int64_t id, Release& release, std::vector<uint8_t>& image);
    // The approved release of the request (the highest version when it names
    // none), with its bytes checked as Get checks them; release is nothing
    // when the store holds no such approved release.
    Outcome GetApproved(const ReleaseRequest& request, std::optional<Release>& release,
                        std::vector<uint8_t>& image);
    // The same release without its bytes: which one the store approves now.
    Outcome FindApproved(const ReleaseRequest& request, std::optional<Release>& release);

    const std::string& Description() const { return Store.Description(); }

private:
    LineStore& Store;
};

}  // namespace pellor::records
