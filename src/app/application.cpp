#include "app/application.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "cloud/sign_in_server.h"
#include "documents/pages.h"
#include "store/startup.h"

namespace tessaly {
namespace {

// Every descriptor above the standard three is closed when exec runs, so the
// new process starts with its own database, socket and lock handles only.
void close_on_exec_above_standard() {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: walk the open descriptors.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(dir);
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    out.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

Application::Application(ApplicationHooks hooks) : Application(make_secret_service_store(), std::move(hooks)) {}

Application::Application(std::unique_ptr<CredentialStore> credentials, ApplicationHooks hooks)
    : credentials_(std::move(credentials)),
      secrets_(std::make_unique<NamedSecrets>(*credentials_)),
      hooks_(std::move(hooks)) {}

Application::~Application() = default;

std::expected<void, StartFailure> Application::start(AppHandle& handle) {
  handle.credentials = credentials_.get();
  handle.secrets = secrets_.get();

  StartupOptions options;
  options.credentials = credentials_.get();
  options.app_data_folder = default_app_data_folder;
  options.seams.extend_schema = ensure_document_store;
  options.seams.refresh_ai_clients = [this] {
    if (hooks_.refresh_ai_clients) hooks_.refresh_ai_clients();
  };
  options.seams.start_ai_bridge = [this](const std::shared_ptr<Store>& store, const std::filesystem::path& folder) {
    if (hooks_.start_ai_bridge) hooks_.start_ai_bridge(store, folder);
  };

  auto outcome = start_library(options);
  if (!outcome) return std::unexpected(StartFailure{StartFailure::Kind::setup, std::move(outcome.error())});
  if (auto* failure = std::get_if<KeyFailure>(&*outcome))
    return std::unexpected(StartFailure{StartFailure::Kind::key, std::move(failure->message)});
  if (auto* store = std::get_if<std::shared_ptr<Store>>(&*outcome)) handle.store = std::move(*store);
  else handle.locked = std::get<LockedLibrary>(std::move(*outcome));
  return {};
}

void Application::shut_down(AppHandle& handle) {
  // No sign-in page server may emit through a handle that is going away.
  SignInService::shared().stop();
  handle.store.reset();
  handle.locked.reset();
  std::cout.flush();
  std::fflush(nullptr);
}

void Application::restart(AppHandle& handle) {
  shut_down(handle);
  reexecute_self();
}

void reexecute_self() {
  std::vector<std::string> arguments = own_arguments();
  if (arguments.empty()) arguments.push_back("tessaly");
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  close_on_exec_above_standard();
  ::execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "Tessaly could not restart: %s\n", std::strerror(errno));
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace tessaly
