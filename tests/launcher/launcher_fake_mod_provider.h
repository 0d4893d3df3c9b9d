// A mod provider for the launcher's mod screens and commit jobs: features,
// options and resources in plain vectors, every call recorded, and switches
// that make calls fail (a refused enable on the n-th call, a failing fetch)
// or throw (commit, prepare_check, prepare_token; a standard exception with
// or without a message, or something else). One provider is current at a
// time; make() resets it.
#pragma once
#include <SDL3/SDL.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mods/launcher_provider.h"

// One feature as a test describes it. The package_id and id pair is its key in the lookups, and
// the vectors supply the counts the table reports, so a count and its list cannot disagree.
struct FakeModFeature {
  std::string package_id, id, name, group, author, description, package_name, status, version;
  int enabled = 0, tier = 0, hidden = 0, attention = 0, camera = 0;
  std::vector<RecompLauncherCModOption> options;
  std::vector<RecompLauncherCModResource> resources;
  std::vector<RecompLauncherCModChoice> choices;  // of every choice option of the feature
  std::vector<RecompLauncherCModDiagnostic> diagnostics;
  std::string source_label, source_url;
};

// The value other throws an int, which a handler for std::exception does not catch; it tests the
// catch-all path.
enum class FakeThrow { none, message, empty_message, other };

struct FakeModProvider {
  RecompLauncherCModProvider table{};
  std::vector<FakeModFeature> features;
  std::vector<std::string> calls;  // UI-thread calls only
  std::string error = "Conflicts with another feature.";
  // Calls are counted from 0, so -1 matches none and 1 refuses the second call.
  int refuse_enable_call = -1;     // the n-th feature_enable call (0-based) answers 0
  // The entries index features directly, without a range check, so each must name an existing
  // feature.
  std::vector<int> refuse_enable_on;  // calls switching these feature indexes on answer 0
  int fail_get = -1;               // feature_get of this index fails
  int set_option_answer = 1;
  int enable_calls = 0;
  // Commit and preparation.
  std::atomic<int> commit_calls{0};
  int commit_answer = 1;
  FakeThrow commit_throw = FakeThrow::none;
  int commit_sleep_ms = 0;
  // When set, the job first waits for this file to exist (30 s bound a hang), then sleeps commit_sleep_ms.
  std::string commit_waits_for_file;
  bool commit_pushes_quit = false;  // the worker pushes SDL's quit event (a close during the job)
  int check_answer = 0;
  FakeThrow check_throw = FakeThrow::none;
  FakeThrow token_throw = FakeThrow::none;
  // Handed out as a pointer value and never dereferenced here; 0 makes prepare_token answer null.
  uintptr_t token = 1;
  int check_calls = 0, token_calls = 0;
  std::string commit_rom;  // written by the worker, read after the join
  std::string installed;

  // The pointer is a local static of an inline function, so every source file that includes this
  // header shares the same one. It is null until the first make(), and returning a reference lets
  // make() assign it.
  static FakeModProvider *&current() {
    static FakeModProvider *c = nullptr;
    return c;
  }
  // With none it simply returns, so callers can invoke it unconditionally before giving their
  // answer.
  static void raise(FakeThrow t) {
    if (t == FakeThrow::message) throw std::runtime_error("disk full");
    if (t == FakeThrow::empty_message) throw std::runtime_error("");
    if (t == FakeThrow::other) throw 42;
  }
  // Cuts the text to n - 1 characters and always terminates it. Callers pass sizeof the
  // destination array, so n must not be 0 and dst must not be a bare pointer.
  static void put(char *dst, size_t n, const std::string &s) { std::snprintf(dst, n, "%s", s.c_str()); }

  // The feature slots, install and error; preparing adds the preparation slots.
  void make(bool preparing = false);
};

// Rebuilds the table and makes this provider current; features, recorded calls, counters and
// switches keep their values. The slots ignore their context argument and go through current(), so
// a later make() on another provider redirects this table's slots too. The provider must outlive
// any use of them.
inline void FakeModProvider::make(bool preparing) {
  current() = this;
  RecompLauncherCModProvider &t = table;
  t = RecompLauncherCModProvider{};
  // Returns a pointer into the error string, which is good only until the next change to it, such
  // as an enable call.
  t.error = [](void *) { return current()->error.c_str(); };
  t.install = [](void *, const char *path) {
    current()->calls.push_back(std::string("install ") + path);
    current()->installed = path;
    return 1;
  };
  t.feature_count = [](void *) { return static_cast<int>(current()->features.size()); };
  t.feature_get = [](void *, int i, RecompLauncherCModFeature *out) {
    FakeModProvider *p = current();
    // The negative test comes before the cast, which would turn -1 into a huge index. An index
    // equal to fail_get is refused although the feature exists and is still counted.
    if (i < 0 || size_t(i) >= p->features.size() || i == p->fail_get) return 0;
    const FakeModFeature &f = p->features[size_t(i)];
    put(out->id, sizeof out->id, f.id);
    put(out->package_id, sizeof out->package_id, f.package_id);
    put(out->package_version, sizeof out->package_version, f.version);
    put(out->package_name, sizeof out->package_name, f.package_name);
    put(out->name, sizeof out->name, f.name);
    put(out->package_author, sizeof out->package_author, f.author);
    put(out->description, sizeof out->description, f.description);
    put(out->group, sizeof out->group, f.group);
    put(out->status, sizeof out->status, f.status);
    put(out->source_label, sizeof out->source_label, f.source_label);
    put(out->source_url, sizeof out->source_url, f.source_url);
    out->enabled = f.enabled;
    out->option_count = static_cast<int32_t>(f.options.size());
    out->needs_attention = f.attention;
    out->camera_controls = f.camera;
    out->hidden = f.hidden;
    out->tier = f.tier;
    return 1;
  };
  // Both package and id must match, and the first hit wins. The result points into the features
  // vector, so it must not be kept across a change to that vector.
  const auto find = [](const char *pkg, const char *id) -> FakeModFeature * {
    for (FakeModFeature &f : current()->features)
      if (f.package_id == pkg && f.id == id) return &f;
    return nullptr;
  };
  // The slot lambdas capture nothing and so cannot reach the local find; a static can be used
  // without capturing it.
  static decltype(find) s_find = find;
  t.feature_option_get = [](void *, const char *pkg, const char *id, int i, RecompLauncherCModOption *out) {
    FakeModFeature *f = s_find(pkg, id);
    if (!f || i < 0 || size_t(i) >= f->options.size()) return 0;
    *out = f->options[size_t(i)];
    return 1;
  };
  t.feature_enable = [](void *, const char *pkg, const char *id, int on) {
    FakeModProvider *p = current();
    p->calls.push_back("enable " + std::string(id) + " " + std::to_string(on));
    // Counted before the lookup, so a call for an unknown feature also uses up a number.
    const int call = p->enable_calls++;
    FakeModFeature *f = s_find(pkg, id);
    if (!f) return 0;
    bool refuse = call == p->refuse_enable_call;
    // This list only matters when switching on. With index 2 in it, feature 2 can still be
    // switched off, whereas refuse_enable_call refuses in both directions.
    for (int k : p->refuse_enable_on)
      if (on && f == &p->features[size_t(k)]) refuse = true;
    if (refuse) {
      // The refusal names the feature, and a later success clears the text. An unknown feature
      // leaves the previous error standing.
      p->error = "Refused: " + f->name + ".";
      return 0;
    }
    f->enabled = on;
    p->error = "";
    return 1;
  };
  t.feature_set_option = [](void *, const char *pkg, const char *id, const char *opt, const char *value) {
    FakeModProvider *p = current();
    // Recorded before any check, so a refused change still shows up in calls.
    p->calls.push_back("set " + std::string(id) + " " + opt + "=" + value);
    FakeModFeature *f = s_find(pkg, id);
    if (!f || !p->set_option_answer) return 0;
    // An option id that matches nothing changes no value, yet the call still answers 1.
    for (RecompLauncherCModOption &o : f->options)
      if (std::string(o.id) == opt) put(o.value, sizeof o.value, value);
    return 1;
  };
  t.feature_choice_get = [](void *, const char *pkg, const char *id, const char *, int i,
                            RecompLauncherCModChoice *out) {
    FakeModFeature *f = s_find(pkg, id);
    if (!f || i < 0 || size_t(i) >= f->choices.size()) return 0;
    *out = f->choices[size_t(i)];
    return 1;
  };
  t.diagnostic_count = [](void *, const char *pkg, const char *id) {
    FakeModFeature *f = s_find(pkg, id);
    // An unknown feature counts as having no diagnostics, and reading one for it by index answers
    // 0.
    return f ? static_cast<int>(f->diagnostics.size()) : 0;
  };
  t.diagnostic_get = [](void *, const char *pkg, const char *id, int i, RecompLauncherCModDiagnostic *out) {
    FakeModFeature *f = s_find(pkg, id);
    if (!f || i < 0 || size_t(i) >= f->diagnostics.size()) return 0;
    *out = f->diagnostics[size_t(i)];
    return 1;
  };
  t.feature_resource_count = [](void *, const char *pkg, const char *id) {
    FakeModFeature *f = s_find(pkg, id);
    return f ? static_cast<int>(f->resources.size()) : 0;
  };
  t.feature_resource_get = [](void *, const char *pkg, const char *id, int i, RecompLauncherCModResource *out) {
    FakeModFeature *f = s_find(pkg, id);
    if (!f || i < 0 || size_t(i) >= f->resources.size()) return 0;
    *out = f->resources[size_t(i)];
    return 1;
  };
  t.feature_resource_set_path = [](void *, const char *pkg, const char *id, const char *res, const char *path) {
    FakeModProvider *p = current();
    p->calls.push_back("path " + std::string(res) + "=" + path);
    FakeModFeature *f = s_find(pkg, id);
    if (!f) return 0;
    // Stricter than setting an option: a resource id that is not found answers 0.
    for (RecompLauncherCModResource &r : f->resources)
      if (std::string(r.id) == res) {
        put(r.path, sizeof r.path, path);
        return 1;
      }
    return 0;
  };
  // Runs on the job's worker thread. The order is fixed: count the call, keep the path, push the
  // quit event, wait, sleep, then throw or answer. A test can thus see that the job has started
  // while it is still held up.
  t.commit = [](void *, const char *rom) {
    FakeModProvider *p = current();
    ++p->commit_calls;
    p->commit_rom = rom;
    // Pushed before the waiting starts, so the quit event can reach the UI while the commit is
    // still busy. SDL copies the event, so a local one is enough.
    if (p->commit_pushes_quit) {
      SDL_Event e{};
      e.type = SDL_EVENT_QUIT;
      SDL_PushEvent(&e);
    }
    // At most 3000 rounds of 10 ms. If the file never appears, the commit carries on to its usual
    // answer instead of failing. An empty name skips the loop.
    for (int i = 0; i < 3000 && !p->commit_waits_for_file.empty() && !std::filesystem::exists(p->commit_waits_for_file); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (p->commit_sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(p->commit_sleep_ms));
    raise(p->commit_throw);
    return p->commit_answer;
  };
  t.archive_extension = ".snesmod";
  t.archive_filter_label = "Quillon mod package (.snesmod)";
  // Otherwise prepare_supported stays 0 and both preparation slots stay null from the reset at the
  // top.
  if (preparing) {
    t.prepare_supported = 1;
    t.prepare_check = [](void *, const char *) {
      FakeModProvider *p = current();
      ++p->check_calls;
      // The count goes up before this can throw, so a failed check is still visible in
      // check_calls.
      raise(p->check_throw);
      return p->check_answer;
    };
    t.prepare_token = [](void *) -> void * {
      FakeModProvider *p = current();
      ++p->token_calls;
      raise(p->token_throw);
      return reinterpret_cast<void *>(p->token);
    };
  }
}

// The value is text whatever the type, and it is cut to the field's size. Options without a range
// leave min, max and step at 0.
inline RecompLauncherCModOption fake_option(const char *id, const char *label, int32_t type, const char *value,
                                            int64_t min = 0, int64_t max = 0, int64_t step = 0) {
  RecompLauncherCModOption o{};
  FakeModProvider::put(o.id, sizeof o.id, id);
  FakeModProvider::put(o.label, sizeof o.label, label);
  FakeModProvider::put(o.value, sizeof o.value, value);
  o.type = type;
  o.min = min;
  o.max = max;
  o.step = step;
  return o;
}

// The path starts out empty because the struct is zeroed, so a required resource counts as not yet
// chosen until feature_resource_set_path fills it.
inline RecompLauncherCModResource fake_resource(const char *id, const char *label, bool required,
                                                const char *patterns = "*.bin", const char *kind = "file") {
  RecompLauncherCModResource r{};
  FakeModProvider::put(r.id, sizeof r.id, id);
  FakeModProvider::put(r.label, sizeof r.label, label);
  FakeModProvider::put(r.file_patterns, sizeof r.file_patterns, patterns);
  FakeModProvider::put(r.format, sizeof r.format, kind);
  r.required = required ? 1 : 0;
  return r;
}
