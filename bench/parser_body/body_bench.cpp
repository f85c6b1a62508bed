// The reading-pane answer of a 20 MB message (2 MB of HTML referring to 10 inline images), parsed and written as
// the command answers it, against Python's email package doing the same parse and decode: best time of a few runs and the peak memory added, with the ratios.
//   bench_body [runs]
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/base64.h"
#include "parser/body.h"

namespace {

std::string base64_lines(const std::string& bytes) {
  std::string b64 = pelory::core::base64::encode(bytes);
  std::string out;
  out.reserve(b64.size() + b64.size() / 38);
  for (std::size_t i = 0; i < b64.size(); i += 76) {
    out.append(b64, i, 76);
    out += "\r\n";
  }
  return out;
}

std::string make_message() {
  std::mt19937 rng(7);
  std::string html = "<html><body>";
  for (int i = 0; i < 10; ++i) html += "<p><img src=\"cid:img" + std::to_string(i) + "@bench\"></p>";
  const std::string para = "<p>Quarterly figures, <b>bold</b> claims &amp; <a href=\"https://example.test/x\">links</a>.</p>\r\n";
  while (html.size() < 2 * 1024 * 1024) html += para;
  html += "</body></html>\r\n";
  std::string m =
      "From: Bench <bench@example.test>\r\nTo: you@example.test\r\nSubject: Body bench\r\n"
      "Date: Mon, 21 Dec 2026 10:00:00 +0000\r\nMessage-ID: <bench@example.test>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n--rel\r\n"
      "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + html;
  for (int i = 0; i < 10; ++i) {
    std::string img(1'340'000, '\0');
    for (auto& c : img) c = static_cast<char>(rng());
    m += "--rel\r\nContent-Type: image/png\r\nContent-ID: <img" + std::to_string(i) +
         "@bench>\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_lines(img);
  }
  m += "--rel--\r\n";
  return m;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

// Starts the peak anew at what the process holds now (Linux: 5 in clear_refs resets VmHWM).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs the parse in a child so its peak memory is its own; the answer is the peak added over what the child held
// when it began.
long ours_peak_kib(const std::string& raw) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    malloc_trim(0);  // what the parent freed would otherwise be reused without showing
    reset_peak();
    const long base = status_kib("VmRSS");
    std::string json = pelory::parser::message_body_json_text(1, raw).value();
    const long added = status_kib("VmHWM") - base;
    (void)!write(fds[1], &added, sizeof added);
    _exit(json.empty() ? 1 : 0);
  }
  close(fds[1]);
  long added = -1;
  (void)!read(fds[0], &added, sizeof added);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return added;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string raw = make_message();
  const auto path = std::filesystem::temp_directory_path() / ("pelory-body-bench-" + std::to_string(getpid()) + ".eml");
  std::ofstream(path, std::ios::binary).write(raw.data(), static_cast<std::streamsize>(raw.size()));

  double best = 1e9;
  std::size_t html_size = 0;
  for (int i = 0; i < runs; ++i) {
    auto t = std::chrono::steady_clock::now();
    std::string json = pelory::parser::message_body_json_text(1, raw).value();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    html_size = json.size();
  }
  const long ours_kib = ours_peak_kib(raw);

  const std::string cmd = "/usr/bin/python3 '" PELORY_BENCH_DIR "/python_email.py' '" + path.string() + "' " +
                          std::to_string(runs);
  double py_best = 0;
  long py_kib = 0;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf %ld", &py_best, &py_kib) != 2) py_best = 0;
    pclose(p);
  }
  std::filesystem::remove(path);

  const double mb = static_cast<double>(raw.size()) / 1e6;
  std::printf("message %.1f MB, answer text %.1f MB, best of %d\n", mb, html_size / 1e6, runs);
  std::printf("ours    %8.1f ms  %7.1f MB/s  peak +%ld KiB (%.2fx the message; the answer holds the images again)\n",
              best * 1e3, mb / best, ours_kib, ours_kib * 1024.0 / raw.size());
  if (py_best > 0) {
    std::printf("python  %8.1f ms  %7.1f MB/s  peak +%ld KiB (%.2fx the message)\n", py_best * 1e3, mb / py_best,
                py_kib, py_kib * 1024.0 / raw.size());
    std::printf("ratio ours/python: time %.2f, memory %.2f\n", best / py_best,
                py_kib > 0 ? static_cast<double>(ours_kib) / py_kib : 0.0);
  } else {
    std::printf("python: no answer from %s\n", cmd.c_str());
  }
  return 0;
}
