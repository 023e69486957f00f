// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace elvarin::custody {

// Where the custody store keeps a record's checkpoint list: the container id
// (32 lowercase hex characters) and the lowercase hex SHA-256 of the list.
// Immutable; construction refuses anything else with CustodyError "corrupt".
class CheckpointReference {
 public:
  CheckpointReference(std::string container_id, std::string digest);

  const std::string& container_id() const noexcept { return container_id_; }
  const std::string& digest() const noexcept { return digest_; }

  friend bool operator==(const CheckpointReference&, const CheckpointReference&) = default;

 private:
  std::string container_id_;
  std::string digest_;
};

// The seam through which the record reader fetches the checkpoint list a
// stored text refers to. The store binds it to one account's containers.
// In reference-only mode (sweeps) nothing is fetched: the record keeps the
// reference and carries no checkpoint bytes.
class CheckpointLoader {
 public:
  // Returns the list under the reference; a CustodyError it raises keeps its
  // code through the reader, any other failure reads as "corrupt".
  using Load = std::function<std::vector<std::byte>(const CheckpointReference&)>;

  explicit CheckpointLoader(Load load) : load_(std::move(load)) {}
  static CheckpointLoader reference_only() {
    CheckpointLoader loader(nullptr);
    loader.reference_only_ = true;
    return loader;
  }

  bool is_reference_only() const noexcept { return reference_only_; }
  // Never called in reference-only mode.
  std::vector<std::byte> load(const CheckpointReference& reference) const { return load_(reference); }

 private:
  Load load_;
  bool reference_only_ = false;
};

}  // namespace elvarin::custody
