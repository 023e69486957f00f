// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/update_workers.h"

#include <system_error>
#include <utility>

#include "core/error.h"
#include "update/fetch_update.h"
#include "update/stage_installer.h"
#include "update/update_error.h"

namespace elvarin::update {

std::string failure_message(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const core::Error& error) {
    return error.message();
  } catch (const std::filesystem::filesystem_error& error) {
    return error.code().message();  // what() would name the path
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown failure.";
  }
}

std::filesystem::path updates_folder(const std::filesystem::path& data_folder) { return data_folder / "updates"; }

UpdateCheckWorker::UpdateCheckWorker(std::string service_url, std::string current_version,
                                     UpdateEnvironment environment, Finished finished, Failed failed)
    : service_url_(std::move(service_url)),
      current_version_(std::move(current_version)),
      environment_(std::move(environment)),
      finished_(std::move(finished)),
      failed_(std::move(failed)) {}

void UpdateCheckWorker::run() {
  std::optional<UpdateManifest> result;
  try {
    const bool signed_build = environment_.package_form
                                  ? publisher_key_usable(environment_.publisher_key)
                                  : environment_.identity_reader(environment_.running_executable).valid();
    if (!signed_build) {
      throw UpdateError(std::string(kBuildUnsigned));
    }
    result = fetch_update(service_url_, current_version_, environment_.transport.get());
  } catch (...) {
    failed_(failure_message(std::current_exception()));
    return;
  }
  finished_(result);
}

UpdateInstallWorker::UpdateInstallWorker(UpdateManifest manifest, std::filesystem::path data_folder,
                                         UpdateEnvironment environment, Finished finished, Failed failed)
    : manifest_(std::move(manifest)),
      data_folder_(std::move(data_folder)),
      environment_(std::move(environment)),
      finished_(std::move(finished)),
      failed_(std::move(failed)) {}

void UpdateInstallWorker::run() {
  std::filesystem::path installer;
  try {
    installer = environment_.package_form
                    ? stage_package(manifest_, updates_folder(data_folder_), environment_.publisher_key,
                                    environment_.transport.get())
                    : stage_installer(manifest_, updates_folder(data_folder_), environment_.running_executable,
                                      environment_.transport.get(), environment_.identity_reader);
  } catch (...) {
    failed_(failure_message(std::current_exception()));
    return;
  }
  finished_(installer);
}

UpdateLaunchWorker::UpdateLaunchWorker(UpdateManifest manifest, std::filesystem::path installer,
                                       UpdateEnvironment environment, Finished finished, Failed failed)
    : manifest_(std::move(manifest)),
      installer_(std::move(installer)),
      environment_(std::move(environment)),
      finished_(std::move(finished)),
      failed_(std::move(failed)) {}

void UpdateLaunchWorker::run() {
  try {
    if (environment_.package_form) {
      const VerifiedPackage package = open_verified_package(manifest_, installer_, environment_.publisher_key);
      if (!environment_.package_installer) throw UpdateError(std::string(kPackageInstallerUnavailable));
      environment_.package_installer(package.fd());
    } else {
      verify_staged_installer(manifest_, installer_, environment_.running_executable, environment_.identity_reader);
      launch_installer(installer_, environment_.starter);
    }
  } catch (...) {
    failed_(failure_message(std::current_exception()));
    return;
  }
  finished_();
}

}  // namespace elvarin::update
