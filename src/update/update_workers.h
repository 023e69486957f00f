// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net_port/http_transport.h"
#include "update/authenticode_identity.h"
#include "update/launch_installer.h"
#include "update/package_update.h"
#include "update/update_manifest.h"

namespace elvarin::update {

// What the workers reach of the platform, given at dispatch.
struct UpdateEnvironment {
  std::filesystem::path running_executable;
  IdentityReader identity_reader = authenticode_identity;
  // Null: each request gets a network transport of its own.
  std::shared_ptr<net::HttpTransport> transport;
  InstallerStarter starter = platform_installer_starter();
  // The Linux package form: the build's pinned publisher key stands for its
  // signature, and the verified package goes to `package_installer`.
  bool package_form = false;
  std::string publisher_key;
  PackageInstaller package_installer;
};

// The text a failure is reported with: an UpdateError's sentence, a
// transport or file-system failure's own fixed description.
std::string failure_message(const std::exception_ptr& failure);

// The three workers run their step once on a worker thread and report
// through exactly one of their two callbacks, on that thread. Each is used
// once and holds no state shared with another.

// Checks for an update. An unsigned running build fails with kBuildUnsigned
// before anything is sent.
class UpdateCheckWorker {
 public:
  using Finished = std::function<void(const std::optional<UpdateManifest>& manifest)>;
  using Failed = std::function<void(const std::string& message)>;

  UpdateCheckWorker(std::string service_url, std::string current_version, UpdateEnvironment environment,
                    Finished finished, Failed failed);
  void run();

 private:
  std::string service_url_;
  std::string current_version_;
  UpdateEnvironment environment_;
  Finished finished_;
  Failed failed_;
};

// Stages the installer into the data folder's "updates" folder.
class UpdateInstallWorker {
 public:
  using Finished = std::function<void(const std::filesystem::path& installer)>;
  using Failed = std::function<void(const std::string& message)>;

  UpdateInstallWorker(UpdateManifest manifest, std::filesystem::path data_folder, UpdateEnvironment environment,
                      Finished finished, Failed failed);
  void run();

 private:
  UpdateManifest manifest_;
  std::filesystem::path data_folder_;
  UpdateEnvironment environment_;
  Finished finished_;
  Failed failed_;
};

// Checks the staged installer once more, then starts it.
class UpdateLaunchWorker {
 public:
  using Finished = std::function<void()>;
  using Failed = std::function<void(const std::string& message)>;

  UpdateLaunchWorker(UpdateManifest manifest, std::filesystem::path installer, UpdateEnvironment environment,
                     Finished finished, Failed failed);
  void run();

 private:
  UpdateManifest manifest_;
  std::filesystem::path installer_;
  UpdateEnvironment environment_;
  Finished finished_;
  Failed failed_;
};

// "updates" in the data folder.
std::filesystem::path updates_folder(const std::filesystem::path& data_folder);

}  // namespace elvarin::update
