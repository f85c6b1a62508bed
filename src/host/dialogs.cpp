// File dialogs: GtkFileChooserNative (the desktop's portal when there is one), answered when the dialog ends.
#include <cctype>
#include <deque>
#include <filesystem>

#include "host/host_state.h"
#include "host/services.h"

namespace pelory::host {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

}  // namespace pelory::host

namespace pelory::core {
template <>
struct Decoder<host::DialogFilter> {
  static host::DialogFilter decode(const nlohmann::json& v) {
    return {field<std::string>(v, "name"), field<std::vector<std::string>>(v, "extensions")};
  }
};
}  // namespace pelory::core

namespace pelory::host {

namespace {

// "eml" → "*.[eE][mM][lL]": GTK 3 patterns are case-sensitive, the extensions are not.
std::string case_insensitive_pattern(std::string_view ext) {
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  if (ext == "*") return "*";
  std::string p = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      p += '[';
      p += char(std::tolower(c));
      p += char(std::toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      p += '[';
      p += char(c);
      p += ']';
    } else {
      p += char(c);
    }
  }
  return p;
}

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

std::string filename_text(GFile* file) {
  char* path = g_file_get_path(file);
  std::string out = path ? path : "";
  g_free(path);
  return out;
}

struct Pending {
  std::shared_ptr<ipc::Responder> responder;
  bool multiple = false;
};

void on_response(GtkNativeDialog* dialog, int response, gpointer p) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (pending->multiple) {
      answer = nlohmann::json::array();
      GSList* files = gtk_file_chooser_get_files(chooser);
      for (GSList* l = files; l; l = l->next) {
        std::string path = filename_text(G_FILE(l->data));
        if (!path.empty()) answer.push_back(path);
      }
      g_slist_free_full(files, g_object_unref);
    } else if (GFile* file = gtk_file_chooser_get_file(chooser)) {
      std::string path = filename_text(file);
      if (!path.empty()) answer = path;
      g_object_unref(file);
    }
  }
  pending->responder->resolve(std::move(answer));
  g_object_unref(dialog);
}

void run_dialog(GtkFileChooserNative* dialog, std::shared_ptr<ipc::Responder> r, bool multiple) {
  auto pending = std::make_unique<Pending>(Pending{std::move(r), multiple});
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

#ifdef PELORY_HOST_TEST_SEAMS
// Test-settings builds only: the end-to-end tests queue the answer of the next dialog (a path, a list of paths or
// null for a cancel) and read back what each answered dialog was asked (kind, title, filters, default path).
struct DialogSeam {
  std::deque<nlohmann::json> answers;
  nlohmann::ordered_json taken = nlohmann::ordered_json::array();
};

DialogSeam& seam() {
  static DialogSeam s;
  return s;
}

// True when a queued answer took the dialog's place.
bool answered_by_seam(const char* kind, ipc::Args& a, const std::vector<DialogFilter>& filters,
                      ipc::Responder& r) {
  if (seam().answers.empty()) return false;
  nlohmann::json answer = std::move(seam().answers.front());
  seam().answers.pop_front();
  nlohmann::ordered_json record;
  record["kind"] = kind;
  record["title"] = a.optional<std::string>("title").value_or("");
  record["defaultPath"] = a.optional<std::string>("defaultPath").value_or("");
  record["multiple"] = a.optional<bool>("multiple").value_or(false);
  record["filters"] = nlohmann::ordered_json::array();
  for (const auto& f : filters) record["filters"].push_back({{"name", f.name}, {"extensions", f.extensions}});
  seam().taken.push_back(std::move(record));
  r.resolve(std::move(answer));
  return true;
}

void add_dialog_seam(ServiceTable& t) {
  t["host:dialog|test_answer_next"] = [](ipc::Args&, const nlohmann::json& raw, auto r) {
    seam().answers.push_back(raw.contains("answer") ? raw["answer"] : nlohmann::json(nullptr));
    r->resolve(nullptr);
  };
  t["host:dialog|test_taken"] = [](ipc::Args&, const nlohmann::json&, auto r) {
    r->resolve_json_text(seam().taken.dump());
  };
}
#else
bool answered_by_seam(const char*, ipc::Args&, const std::vector<DialogFilter>&, ipc::Responder&) { return false; }
#endif

void open_dialog(ipc::Args& a, const nlohmann::json&, std::shared_ptr<ipc::Responder> r) {
  const bool multiple = a.optional<bool>("multiple").value_or(false);
  const bool directory = a.optional<bool>("directory").value_or(false);
  const auto filters = a.optional<std::vector<DialogFilter>>("filters").value_or(std::vector<DialogFilter>{});
  const auto title = a.optional<std::string>("title");
  const auto default_path = a.optional<std::string>("defaultPath");
  if (answered_by_seam("open", a, filters, *r)) return;

  const GtkFileChooserAction action = directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title ? title->c_str() : nullptr, state().window, action,
                                                             "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (!directory) add_filters(chooser, filters);
  if (default_path && !default_path->empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(*default_path, ec))
      gtk_file_chooser_set_current_folder(chooser, default_path->c_str());
    else
      gtk_file_chooser_set_filename(chooser, default_path->c_str());
  }
  run_dialog(dialog, std::move(r), multiple);
}

void save_dialog(ipc::Args& a, const nlohmann::json&, std::shared_ptr<ipc::Responder> r) {
  const auto filters = a.optional<std::vector<DialogFilter>>("filters").value_or(std::vector<DialogFilter>{});
  const auto title = a.optional<std::string>("title");
  const auto default_path = a.optional<std::string>("defaultPath");
  if (answered_by_seam("save", a, filters, *r)) return;

  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title ? title->c_str() : nullptr, state().window,
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, filters);
  if (default_path && !default_path->empty()) {
    const std::filesystem::path p(*default_path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  run_dialog(dialog, std::move(r), false);
}

}  // namespace

void add_dialog_services(ServiceTable& t) {
  t["host:dialog|open"] = open_dialog;
  t["host:dialog|save"] = save_dialog;
#ifdef PELORY_HOST_TEST_SEAMS
  add_dialog_seam(t);
#endif
}

}  // namespace pelory::host
