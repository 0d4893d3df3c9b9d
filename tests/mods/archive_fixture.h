// Archives for the installer and transfer tests, made at test time by the
// programs players use: Python's zipfile (with names and attributes set by
// hand where a hostile archive needs them) and Info-ZIP's zip.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mod_fixture.h"

namespace mods_test {

// Runs a Python script with the given arguments; true when it exits with 0.
inline bool run_python(const fs::path &work, const std::string &script, const std::vector<std::string> &args) {
  const fs::path file = work / "make_archive.py";
  write_file(file, script);
  std::string command = "python3 '" + file.string() + "'";
  for (const std::string &a : args) command += " '" + a + "'";
  return std::system(command.c_str()) == 0;
}

// Writes a ZIP with zipfile: each item is "name" (deflated), with the text
// after the first '=' as its content ("name=content"); the script's own
// variations come through `extra` (Python statements run with `z` open).
// `post` runs after the archive is closed, with its bytes in the bytearray
// `data`, which is written back.
inline std::string indent(const std::string &code) {
  std::string out;
  size_t start = 0;
  while (start < code.size()) {
    size_t end = code.find('\n', start);
    if (end == std::string::npos) end = code.size();
    out += "    " + code.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

inline bool python_zip(const fs::path &work, const fs::path &archive, const std::vector<std::string> &items,
                       const std::string &extra = "", const std::string &method = "ZIP_DEFLATED",
                       const std::string &post = "") {
  std::string script =
      "import sys, zipfile\n"
      "out = sys.argv[1]\n"
      "with zipfile.ZipFile(out, 'w', zipfile." + method + ") as z:\n"
      "    for item in sys.argv[2:]:\n"
      "        name, _, text = item.partition('=')\n"
      "        z.writestr(name, text)\n";
  script += "    pass\n" + indent(extra);
  if (!post.empty()) {
    script += "data = bytearray(open(out, 'rb').read())\n";
    script += "def central(name):\n"
              "    i = data.find(b'PK\\x01\\x02')\n"
              "    while i >= 0:\n"
              "        n = int.from_bytes(data[i+28:i+30], 'little')\n"
              "        if data[i+46:i+46+n] == name.encode():\n"
              "            return i\n"
              "        i = data.find(b'PK\\x01\\x02', i + 1)\n"
              "    raise SystemExit('no central header for ' + name)\n";
    script += post + "\n";
    script += "open(out, 'wb').write(data)\n";
  }
  std::vector<std::string> args{archive.string()};
  args.insert(args.end(), items.begin(), items.end());
  return run_python(work, script, args);
}

// Runs Info-ZIP's zip in `folder` over its contents (recursively, without
// extra attributes); `flags` adds options such as "-y" (store links as links).
inline bool info_zip(const fs::path &folder, const fs::path &archive, const std::string &flags = "") {
  const std::string command =
      "cd '" + folder.string() + "' && zip -q -r -X " + flags + " '" + archive.string() + "' . >/dev/null";
  return std::system(command.c_str()) == 0;
}

inline std::vector<uint8_t> read_bytes(const fs::path &path) {
  const std::string text = read_text(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline void write_bytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

// Names in a folder that start with prefix (leftovers such as ".staging-").
inline std::vector<std::string> names_starting(const fs::path &folder, const std::string &prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) found.push_back(name);
  }
  return found;
}

}  // namespace mods_test
