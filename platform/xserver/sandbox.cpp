/*
 * Builds a throwaway root directory on the host and makes a driver's file system calls land inside
 * it: Sandbox creates and fills the root, and State keeps its device node records, permission
 * records, endpoint routes, mappings and logs. Only one sandbox may exist at a time, because a
 * global pointer makes its State visible to the service code through Current(). State::Resolve
 * maps a system path to a host path under the root, follows symbolic links and refuses any path
 * that would leave the root. The root is removed by the destructor, or at exit if the sandbox was
 * never destroyed, and only by the process that created it.
 */
#include "platform/xserver/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <sstream>

#include "platform/xserver/dev_mem.h"
#include "platform/xserver/state.h"

namespace xstub {

namespace detail {
namespace {

// Set by the Sandbox constructor and cleared by its destructor; also read by the exit handler.
State* g_current = nullptr;

// Caps the number of symbolic links expanded during one Resolve, so that a link cycle ends with
// ELOOP.
constexpr int kMaxLinks = 40;

[[noreturn]] void Die(const std::string& why) {
  fprintf(stderr, "xserver stand-in: %s\n", why.c_str());
  abort();
}

// Drops empty components, so "/a//b/" gives ["a", "b"] and "" gives nothing; "." and ".." are kept
// for Resolve to handle.
std::deque<std::string> Split(std::string_view path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// A record stays valid only while lstat of its host path still reports the same device and inode,
// so a file replaced at that path is detected.
bool SameFile(const std::string& host, dev_t device, ino_t inode) {
  struct stat st;
  return lstat(host.c_str(), &st) == 0 && st.st_dev == device &&
         st.st_ino == inode;
}

constexpr char kDefaultProcDevices[] =
    "Character devices:\n"
    "  1 mem\n"
    "  4 /dev/vc/0\n"
    "  4 tty\n"
    "  5 /dev/tty\n"
    "  5 /dev/console\n"
    " 10 misc\n"
    " 13 input\n"
    " 29 fb\n"
    "116 alsa\n"
    "128 ptm\n"
    "136 pts\n"
    "226 drm\n"
    "\n"
    "Block devices:\n"
    "  7 loop\n"
    "  8 sd\n"
    "259 blkext\n";

constexpr char kDefaultProcModules[] =
    "snd_hda_intel 57344 3 - Live 0x0000000000000000\n"
    "snd_hda_codec 184320 1 snd_hda_intel, Live 0x0000000000000000\n"
    "i2c_algo_bit 16384 0 - Live 0x0000000000000000\n";

}  // namespace

State* Current() { return g_current; }

void NoSandbox(const char* service, const char* detail) {
  fprintf(stderr,
          "xserver stand-in: %s(%s) called with no sandbox installed; "
          "refused\n",
          service, detail ? detail : "");
  // Callers see ENOSYS in errno.
  errno = ENOSYS;
}

// Every attempt is kept in escapes, and the handler, if set, is called after the message is
// printed.
int State::Escape(const std::string& path) {
  escapes.push_back(path);
  fprintf(stderr, "xserver stand-in: path \"%s\" leaves the sandbox; refused\n",
          path.c_str());
  if (escape_handler) escape_handler(path);
  return EACCES;
}

Resolved State::Resolve(const char* path, bool follow_last) {
  if (path == nullptr) return {EFAULT, {}};
  if (*path == '\0') return {ENOENT, {}};
  if (strlen(path) >= PATH_MAX) return {ENAMETOOLONG, {}};

  // Relative paths are taken from "/": the server's working directory.
  std::deque<std::string> pending = Split(path);
  std::vector<std::string> done;
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // ".." at the top of the root cannot climb above it, so the whole path is refused rather
      // than clamped.
      if (done.empty()) return {Escape(path), {}};
      done.pop_back();
      continue;
    }
    // The host path is rebuilt from the components accepted so far, so each lstat checks the
    // directory as it has been resolved up to this point.
    std::string host = root_text;
    for (const std::string& d : done) host += "/" + d;
    host += "/" + part;

    // Intermediate components are always followed; the last one only when follow_last is set.
    if (!pending.empty() || follow_last) {
      struct stat st;
      if (lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (++links > kMaxLinks) return {ELOOP, {}};
        char target[PATH_MAX];
        // One byte is left free for the terminator, because readlink does not add one.
        ssize_t n = readlink(host.c_str(), target, sizeof target - 1);
        if (n < 0) return {errno, {}};
        target[n] = '\0';
        std::deque<std::string> expansion;
        if (target[0] == '/') {
          // An absolute target names a host path: only one inside the root
          // is followed.
          std::filesystem::path rel =
              std::filesystem::path(target).lexically_normal().lexically_relative(
                  root);
          // A target outside the root relates to it only through "..", or not at all (empty), and
          // either case counts as an escape.
          if (rel.empty() || *rel.begin() == "..") return {Escape(path), {}};
          // The remainder of an absolute target is taken from the root, so everything accepted
          // before the link is discarded.
          done.clear();
          expansion = Split(rel.generic_string());
        } else {
          // A relative target is resolved from the link's directory: for the link dev/fb with
          // target "fb0", done stays [dev] and the result becomes root/dev/fb0.
          expansion = Split(target);
        }
        // The expansion goes ahead of any remaining components, so with "a/link/b" the components
        // of the link's target are resolved before "b".
        pending.insert(pending.begin(), expansion.begin(), expansion.end());
        continue;
      }
    }
    done.push_back(std::move(part));
  }
  std::string host = root_text;
  for (const std::string& d : done) host += "/" + d;
  return {0, host};
}

const NodeRecord* State::FindNode(const std::string& host) {
  auto it = nodes.find(host);
  if (it == nodes.end()) return nullptr;
  // A stale record is erased here, so a later lookup of the same path does not check it again.
  if (!SameFile(host, it->second.host_device, it->second.host_inode)) {
    nodes.erase(it);
    return nullptr;
  }
  return &it->second;
}

const PermRecord* State::FindPerm(const std::string& host) {
  auto it = perms.find(host);
  if (it == perms.end()) return nullptr;
  if (!SameFile(host, it->second.host_device, it->second.host_inode)) {
    perms.erase(it);
    return nullptr;
  }
  return &it->second;
}

void State::Forget(const std::string& host) {
  nodes.erase(host);
  perms.erase(host);
}

void State::SetPerm(const std::string& host, mode_t permissions) {
  struct stat st;
  // A path that cannot be lstat-ed gets no record, and the failure is not reported.
  if (lstat(host.c_str(), &st) != 0) return;
  perms[host] = PermRecord{static_cast<mode_t>(permissions & 07777), st.st_dev,
                           st.st_ino};
}

void State::DropMappings(Endpoint* endpoint) {
  std::erase_if(mappings, [endpoint](const Mapping& m) {
    if (m.endpoint != endpoint) return false;
    // Each register window is removed before its mapping entry goes, and the endpoint is not
    // called.
    if (m.registers) RemoveRegisterWindow(m.address);
    return true;
  });
}

void State::DropMappings(uint32_t major) {
  std::erase_if(mappings, [major](const Mapping& m) {
    if (m.major != major) return false;
    if (m.registers) RemoveRegisterWindow(m.address);
    return true;
  });
}

}  // namespace detail

dev_t MakeDevice(uint32_t major, uint32_t minor) {
  return makedev(major, minor);
}
uint32_t DeviceMajor(dev_t device) { return major(device); }
uint32_t DeviceMinor(dev_t device) { return minor(device); }

using detail::State;

namespace {

// A sandbox that lives as long as its process (a fuzz harness's, made once
// and never taken down) is not destroyed when the process exits: its root
// is removed here instead. Only by the process that made it: a forked
// child that exits shares the root with its parent, which still uses it.
void RemoveRootLeftAtExit() {
  // The existing comment above explains the check on creator.
  const State* s = detail::g_current;
  if (s == nullptr || s->creator != getpid()) return;
  std::error_code ec;
  std::filesystem::remove_all(s->root, ec);
}

}  // namespace

Sandbox::Sandbox() : state_(std::make_unique<State>()) {
  if (detail::g_current != nullptr) {
    detail::Die("a second sandbox was created while one is installed");
  }
  // The function-local static makes the atexit registration happen once, however many sandboxes
  // are created in turn.
  static const bool removal_registered = atexit(RemoveRootLeftAtExit) == 0;
  (void)removal_registered;
  const char* tmp = getenv("TMPDIR");
  // TMPDIR is used only when it is set and non-empty.
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orv-xroot-XXXXXX";
  // mkdtemp rewrites the X characters in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    detail::Die("cannot create the sandbox root: " + std::string(strerror(errno)));
  }
  std::error_code ec;
  // The root is made canonical so that the lexical comparison in Resolve sees the same spelling
  // that absolute link targets use for host paths.
  state_->root = std::filesystem::canonical(buffer.data(), ec);
  if (ec) detail::Die("cannot resolve the sandbox root " + std::string(buffer.data()));
  state_->root_text = state_->root.string();
  state_->owner = this;
  state_->creator = getpid();

  // The sandbox is installed before the allocator is reset and before the default files and nodes
  // are made.
  detail::g_current = state_.get();
  detail::ResetAllocator();

  MakeDirectories("/dev");
  MakeDirectories("/proc");
  MakeNode("/dev/mem", kMemMajor, kMemMinor, 0640);
  SetProcDevices(detail::kDefaultProcDevices);
  SetProcModules(detail::kDefaultProcModules);
  state_->mem_endpoint = detail::MakeMemEndpoint();
  // /dev/mem is routed to the sandbox's own memory endpoint, which lives as long as the State.
  RegisterEndpoint(kMemMajor, state_->mem_endpoint.get());
}

Sandbox::~Sandbox() {
  State& s = *state_;
  // What the driver left open is closed here; endpoints may already be gone,
  // so they are not called.
  for (FILE* f : s.streams) fclose(f);
  for (const auto& [fd, route] : s.open_devices) close(fd);
  for (int fd : s.open_files) close(fd);
  // Individual windows are not removed one by one; ClearRegisterWindows empties them all at once.
  s.mappings.clear();
  detail::ClearRegisterWindows();
  detail::g_current = nullptr;
  detail::ResetAllocator();
  std::error_code ec;
  // A forked child leaves the root alone, and ec is set only when removal was attempted and
  // failed.
  if (s.creator == getpid()) std::filesystem::remove_all(s.root, ec);
  if (ec) {
    fprintf(stderr, "xserver stand-in: cannot remove %s: %s\n",
            s.root_text.c_str(), ec.message().c_str());
  }
}

const std::filesystem::path& Sandbox::Root() const { return state_->root; }

std::filesystem::path Sandbox::HostPath(std::string_view system_path) const {
  // A leading slash is added so that relative and absolute system paths map the same way:
  // "dev//./mem" becomes root/dev/mem.
  std::string absolute(1, '/');
  absolute.append(system_path);
  std::filesystem::path rel =
      std::filesystem::path(absolute).lexically_normal().lexically_relative("/");
  if (rel.empty() || *rel.begin() == "..") {
    detail::Die("HostPath(\"" + std::string(system_path) + "\") leaves the root");
  }
  // An empty or "/" path gives "." and therefore the root itself.
  return rel == "." ? state_->root : state_->root / rel;
}

void Sandbox::WriteFile(std::string_view system_path, std::string_view contents) {
  std::filesystem::path host = HostPath(system_path);
  std::error_code ec;
  // Directory errors are ignored here; a missing parent shows up as a failed stream below.
  std::filesystem::create_directories(host.parent_path(), ec);
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) detail::Die("cannot write " + host.string());
  // Truncation keeps the same inode, so any node or permission record on this path is dropped
  // explicitly.
  state_->Forget(host.string());
}

std::optional<std::string> Sandbox::ReadFile(std::string_view system_path) const {
  std::ifstream in(HostPath(system_path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Sandbox::Exists(std::string_view system_path) const {
  struct stat st;
  // Uses lstat and not Resolve, so a dangling symbolic link still counts as existing.
  return lstat(HostPath(system_path).c_str(), &st) == 0;
}

void Sandbox::MakeDirectories(std::string_view system_path) {
  std::error_code ec;
  std::filesystem::create_directories(HostPath(system_path), ec);
  if (ec) detail::Die("cannot create " + std::string(system_path));
}

void Sandbox::MakeNode(std::string_view system_path, uint32_t major,
                       uint32_t minor, mode_t permissions, bool block) {
  std::string host = HostPath(system_path).string();
  // O_EXCL makes an existing path fatal; the placeholder is an empty regular file whose inode ties
  // it to the record.
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    detail::Die("cannot create node " + std::string(system_path) + ": " +
                strerror(errno));
  }
  struct stat st;
  fstat(fd, &st);
  close(fd);
  state_->nodes[host] = detail::NodeRecord{
      static_cast<mode_t>((block ? S_IFBLK : S_IFCHR) | (permissions & 07777)),
      MakeDevice(major, minor), st.st_dev, st.st_ino};
}

std::optional<NodeInfo> Sandbox::Node(std::string_view system_path) const {
  const detail::NodeRecord* node = state_->FindNode(HostPath(system_path).string());
  if (node == nullptr) return std::nullopt;
  // Returns nothing when the placeholder has been replaced since MakeNode.
  return NodeInfo{node->mode, DeviceMajor(node->device), DeviceMinor(node->device)};
}

void Sandbox::SetProcDevices(std::string_view contents) {
  WriteFile("/proc/devices", contents);
}

void Sandbox::SetProcModules(std::string_view contents) {
  WriteFile("/proc/modules", contents);
}

void Sandbox::AddCharDevice(uint32_t major, std::string_view name) {
  std::string text = ReadFile("/proc/devices").value_or("");
  char line[128];
  // Majors are right-aligned to width 3, as in the defaults: major 4 with "tty" gives "  4 tty\n".
  // A line that does not fit in 128 bytes is cut short.
  snprintf(line, sizeof line, "%3u %.*s\n", major, static_cast<int>(name.size()),
           name.data());

  const std::string header = "Character devices:\n";
  size_t section = text.find(header);
  if (section == std::string::npos) {
    // With no character section, one is prepended together with a blank line that separates it
    // from the rest.
    text = header + line + "\n" + text;
  } else {
    // The section ends at its blank line (or at the block section, or at
    // the end of the file).
    size_t pos = section + header.size();
    while (pos < text.size() && text[pos] != '\n' &&
           text.compare(pos, 6, "Block ") != 0) {
      size_t eol = text.find('\n', pos);
      pos = eol == std::string::npos ? text.size() : eol + 1;
    }
    // When the section runs to the end of text without a final newline, one is added so the new
    // line starts on its own line.
    if (pos == text.size() && text.back() != '\n') {
      text += '\n';
      pos = text.size();
    }
    text.insert(pos, line);
  }
  SetProcDevices(text);
}

void Sandbox::AddModule(std::string_view name) {
  std::string text = ReadFile("/proc/modules").value_or("");
  if (!text.empty() && text.back() != '\n') text += '\n';
  // Every added module gets the same fixed size, use count and address fields.
  text += std::string(name) + " 16384 0 - Live 0x0000000000000000\n";
  SetProcModules(text);
}

const std::vector<std::string>& Sandbox::Escapes() const { return state_->escapes; }

const std::vector<FileCall>& Sandbox::FileCalls() const { return state_->file_calls; }
void Sandbox::ClearFileCalls() { state_->file_calls.clear(); }

void Sandbox::SetEscapeHandler(std::function<void(const std::string&)> handler) {
  state_->escape_handler = std::move(handler);
}

void Sandbox::RegisterEndpoint(uint32_t major, Endpoint* endpoint) {
  if (endpoint == nullptr) detail::Die("RegisterEndpoint with a null endpoint");
  auto it = state_->endpoints.find(major);
  // A different endpoint on the same major is first unregistered in full, so its open routes and
  // mappings do not outlive it.
  if (it != state_->endpoints.end() && it->second != endpoint) {
    UnregisterEndpoint(major);
  }
  state_->endpoints[major] = endpoint;
}

void Sandbox::UnregisterEndpoint(uint32_t major) {
  auto it = state_->endpoints.find(major);
  if (it == state_->endpoints.end()) return;
  state_->endpoints.erase(it);
  for (auto& [fd, route] : state_->open_devices) {
    // Descriptors stay open with a null endpoint, so later calls on them do not reach the removed
    // endpoint.
    if (route.major == major) route.endpoint = nullptr;
  }
  state_->DropMappings(major);
}

size_t Sandbox::OpenDeviceCount() const { return state_->open_devices.size(); }
size_t Sandbox::MappingCount() const { return state_->mappings.size(); }

void Sandbox::ProvideKernelModule(std::string_view name, uint32_t major,
                                  Endpoint* endpoint) {
  if (endpoint == nullptr) detail::Die("ProvideKernelModule with a null endpoint");
  // A provider registered again under the same name replaces the earlier one and is marked as not
  // loaded.
  state_->modules[std::string(name)] = detail::ModuleProvider{major, endpoint, false};
}

const std::vector<std::string>& Sandbox::KernelModuleLoads() const {
  return state_->module_loads;
}

uint64_t Sandbox::SleptMicroseconds() const { return state_->slept_us; }

const std::vector<Message>& Sandbox::Messages() const { return state_->messages; }

std::string Sandbox::LogText() const {
  std::string text;
  // Message texts are joined with no separator added.
  for (const Message& m : state_->messages) text += m.text;
  return text;
}

bool Sandbox::Logged(std::string_view text, std::optional<MessageType> type) const {
  for (const Message& m : state_->messages) {
    if (type && m.type != *type) continue;
    // A plain substring match, optionally limited to a single message type; an empty text matches
    // the first message that passes the type filter.
    if (m.text.find(text) != std::string::npos) return true;
  }
  return false;
}

void Sandbox::ClearMessages() { state_->messages.clear(); }
void Sandbox::EchoMessages(bool on) { state_->echo = on; }

}  // namespace xstub
