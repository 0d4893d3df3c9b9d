/*
 * Turns a preset file or a lone ".glsl" file into a GlslShader record, and later expands the
 * shader files it names into plain source text. A preset is read whole and resolved in two rounds,
 * declarations first, then the keys that depend on declared names. Reading a shader file can add
 * parameters to the same record, so the preset has to be read first for its values to win over the
 * shaders' defaults. Clamping comes after that, once the ranges are known. The records own their
 * strings and the parameter list, and one function frees them all.
 */
#include "host/video/glsl_preset.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vector>

#include <sys/stat.h>

namespace {

// The length test comes first, so the pointer never lands before the start of a short text.
bool EndsWithNoCase(const char *text, const char *suffix) {
  size_t n = std::strlen(text), m = std::strlen(suffix);
  return n >= m && StringEqualsNoCase(text + n - m, suffix);
}

// Overwrites the whole entry without freeing anything, so it must run before a path is stored in
// it.
void SetPassDefaults(GlslPass *p) {
  std::memset(p, 0, sizeof(*p));
  p->scale_x = p->scale_y = 1.0f;
  p->wrap_mode = kGlClampToBorder;
}

// An unknown word gives kGlslScaleNone rather than an error.
uint8_t ParseScaleType(const char *value) {
  if (StringEqualsNoCase(value, "source")) return kGlslScaleSource;
  if (StringEqualsNoCase(value, "viewport")) return kGlslScaleViewport;
  if (StringEqualsNoCase(value, "absolute")) return kGlslScaleAbsolute;
  return kGlslScaleNone;
}

uint32_t ParseWrapMode(const char *value) {
  if (StringEqualsNoCase(value, "repeat")) return kGlRepeat;
  if (StringEqualsNoCase(value, "clamp_to_edge")) return kGlClampToEdge;
  if (StringEqualsNoCase(value, "clamp")) return kGlClamp;
  if (StringEqualsNoCase(value, "mirrored_repeat")) return kGlMirroredRepeat;
  return kGlClampToBorder;
}

float ParseFloat(const char *value) { return std::strtof(value, nullptr); }

// Strict unsigned decimal; false on anything else or overflow.
bool ParseUnsigned(const char *text, uint32_t *out) {
  if (!*text) return false;
  uint64_t v = 0;
  for (const char *s = text; *s; s++) {
    if (*s < '0' || *s > '9') return false;
    // The running value is at most UINT32_MAX before this step, so the 64-bit sum cannot wrap:
    // 4294967295 is accepted, 4294967296 is refused at its last digit.
    v = v * 10 + uint64_t(*s - '0');
    if (v > UINT32_MAX) return false;
  }
  *out = uint32_t(v);
  return true;
}

void TrimTrailingBlanks(char *s) {
  size_t n = std::strlen(s);
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = 0;
}

// Returns the index of the named parameter, adding it when it is new, so a name declared by both
// the preset and a shader shares one entry. Growing the list may move it, so callers keep the
// index and not a pointer from before the call.
int AddParam(GlslShader *shader, const char *name) {
  int found = GlslShader_FindParam(shader, name);
  if (found >= 0) return found;
  GlslParam *grown =
      static_cast<GlslParam *>(std::realloc(shader->params, sizeof(GlslParam) * size_t(shader->n_param + 1)));
  if (!grown) {
    std::fprintf(stderr, "memory allocation failed\n");
    std::abort();
  }
  shader->params = grown;
  GlslParam *p = &grown[shader->n_param];
  std::memset(p, 0, sizeof(*p));
  StrSet(&p->name, name);
  // 0 is a valid uniform location, so the zeroed entry needs -1 to mean "not used".
  for (int &loc : p->uniform) loc = -1;
  return shader->n_param++;
}

// A key word followed directly by a pass number below the pass count.
bool ParseConfigKeyPass(GlslShader *shader, const char *key, const char *value) {
  // Splits the key at its trailing digits: "scale_type_x1" becomes the word "scale_type_x" and
  // pass 1, which is stored in pass[2] because entry 0 is the source picture. A key with no
  // digits, or nothing but digits, is left for the other parsers.
  size_t n = std::strlen(key), digits_at = n;
  while (digits_at > 0 && std::isdigit(static_cast<unsigned char>(key[digits_at - 1]))) digits_at--;
  uint32_t pass_index;
  if (digits_at == n || digits_at == 0 || !ParseUnsigned(key + digits_at, &pass_index)) return false;
  if (pass_index >= uint32_t(shader->n_pass)) return false;
  char word[32];
  // Leaves room in word for the terminating zero, so at most 31 characters pass.
  if (digits_at >= sizeof(word)) return false;
  std::memcpy(word, key, digits_at);
  word[digits_at] = 0;
  GlslPass *p = &shader->pass[pass_index + 1];
  if (!std::strcmp(word, "shader")) {
    StrSet(&p->path, value);
  } else if (!std::strcmp(word, "filter_linear")) {
    p->filter = ParseBool(value, nullptr) ? kGlLinear : kGlNearest;
  } else if (!std::strcmp(word, "scale_type")) {
    p->scale_type_x = p->scale_type_y = ParseScaleType(value);
  } else if (!std::strcmp(word, "scale_type_x")) {
    p->scale_type_x = ParseScaleType(value);
  } else if (!std::strcmp(word, "scale_type_y")) {
    p->scale_type_y = ParseScaleType(value);
  } else if (!std::strcmp(word, "scale")) {
    // Sets both axes, so a scale_x or scale_y line for the same pass counts only when it comes
    // later in the file.
    p->scale_x = p->scale_y = ParseFloat(value);
  } else if (!std::strcmp(word, "scale_x")) {
    p->scale_x = ParseFloat(value);
  } else if (!std::strcmp(word, "scale_y")) {
    p->scale_y = ParseFloat(value);
  } else if (!std::strcmp(word, "wrap_mode")) {
    p->wrap_mode = ParseWrapMode(value);
  } else if (!std::strcmp(word, "mipmap_input")) {
    p->mipmap_input = ParseBool(value, nullptr);
  } else if (!std::strcmp(word, "frame_count_mod")) {
    uint32_t mod = 0;
    p->frame_count_mod = ParseUnsigned(value, &mod) ? mod : 0;
  } else if (!std::strcmp(word, "float_framebuffer")) {
    p->float_framebuffer = ParseBool(value, nullptr);
  } else if (!std::strcmp(word, "srgb_framebuffer")) {
    p->srgb_framebuffer = ParseBool(value, nullptr);
  } else if (!std::strcmp(word, "alias")) {
    // accepted, not used
  } else {
    return false;
  }
  return true;
}

// Fills the texture slots from a ";" list of ids. Blank ids take no slot, and ids beyond the tenth
// are dropped without a message.
void ParseTextures(GlslShader *shader, char *value) {
  char *cursor = value;
  while (char *id = NextDelim(&cursor, ';')) {
    TrimTrailingBlanks(id);
    if (!*id) continue;
    if (shader->n_texture >= kGlslMaxTextures) break;
    GlslTexture *t = &shader->textures[shader->n_texture++];
    std::memset(t, 0, sizeof(*t));
    StrSet(&t->id, id);
    t->filter = kGlNearest;
    t->wrap_mode = kGlClampToBorder;
  }
}

void ParseParameters(GlslShader *shader, char *value) {
  char *cursor = value;
  while (char *name = NextDelim(&cursor, ';')) {
    TrimTrailingBlanks(name);
    if (*name) AddParam(shader, name);
  }
}

// Matches a key that is a texture id, alone or followed by a known suffix. One id may begin
// another: with ids "A" and "AB", the key "AB_linear" leaves "B_linear" after "A", which is no
// suffix, so the search goes on and finds "AB".
bool ParseTextureKeyValue(GlslShader *shader, const char *key, const char *value) {
  for (int i = 0; i < shader->n_texture; i++) {
    GlslTexture *t = &shader->textures[i];
    const char *rest = SkipPrefix(key, t->id);
    if (!rest) continue;
    if (!*rest) {
      StrSet(&t->path, value);
    } else if (!std::strcmp(rest, "_wrap_mode")) {
      t->wrap_mode = ParseWrapMode(value);
    } else if (!std::strcmp(rest, "_mipmap")) {
      t->mipmap = ParseBool(value, nullptr);
    } else if (!std::strcmp(rest, "_linear")) {
      t->filter = ParseBool(value, nullptr) ? kGlLinear : kGlNearest;
    } else {
      continue;
    }
    return true;
  }
  return false;
}

bool ParseParameterKeyValue(GlslShader *shader, const char *key, const char *value) {
  int i = GlslShader_FindParam(shader, key);
  if (i < 0) return false;
  shader->params[i].value = ParseFloat(value);
  // Makes ParsePragmaParameter keep this value instead of the shader's initial one.
  shader->params[i].set_by_preset = true;
  return true;
}

// One key line waiting to be resolved. key and value point into the file's text buffer, so they
// are valid only until ReadPresetFile frees it.
struct PresetLine {
  int line_no;
  char *key;
  char *value;  // null: the line has no "="
  bool used;
};

// The preset is a set of key = value pairs, so the whole file is read before
// any key is resolved: look-up-texture keys and parameter values may come
// before the "textures" and "parameters" lines that declare their names.
void ReadPresetFile(GlslShader *shader, const char *path) {
  char *text = reinterpret_cast<char *>(ReadWholeFile(path, nullptr));
  if (!text) return;
  std::vector<PresetLine> lines;
  char *cursor = text;
  int line_no = 0;
  while (char *line = NextLineStripComments(&cursor)) {
    // Counted before blank lines are skipped, so messages carry the real line number.
    line_no++;
    if (!*line) continue;
    char *value = SplitKeyValue(line);
    // Takes the text between the quotes and drops whatever follows the closing one.
    if (value && *value == '"') {
      value++;
      if (char *close = std::strchr(value, '"')) *close = 0;
    }
    if (shader->n_pass == 0) {
      // Nothing is known before the pass count, so it must come first.
      if (!value) {
        std::fprintf(stderr, "%s:%d: Expecting key=value\n", path, line_no);
        continue;
      }
      if (std::strcmp(line, "shaders") != 0) {
        std::fprintf(stderr, "%s:%d: Expecting 'shaders'\n", path, line_no);
        // Leaves n_pass at 0, which GlslShader_ReadPreset takes as failure. A count that is not a
        // number from 1 to 20 ends the same way.
        break;
      }
      uint32_t count = 0;
      if (!ParseUnsigned(value, &count) || count < 1 || count > uint32_t(kGlslMaxPasses)) break;
      shader->n_pass = int(count);
      // Up to and including n_pass, as entry 0 needs defaults too. It must precede the pass keys,
      // whose values it would wipe.
      for (int i = 0; i <= shader->n_pass; i++) SetPassDefaults(&shader->pass[i]);
      continue;
    }
    lines.push_back(PresetLine{line_no, line, value, false});
  }
  if (shader->n_pass) {
    // First the keys that declare: pass keys, texture ids, parameter names.
    for (PresetLine &l : lines) {
      if (!l.value) continue;
      if (ParseConfigKeyPass(shader, l.key, l.value)) {
        // Only the first "textures" line that yields an id is taken; a later one stays unused and
        // is reported as unknown below. "parameters" lines may repeat, as their names merge.
        l.used = true;
      } else if (!std::strcmp(l.key, "textures") && shader->n_texture == 0) {
        ParseTextures(shader, l.value);
        l.used = true;
      } else if (!std::strcmp(l.key, "parameters")) {
        ParseParameters(shader, l.value);
        l.used = true;
      }
    }
    // Then the keys named by them, and the complaints, in line order.
    for (PresetLine &l : lines) {
      if (l.used) continue;
      if (!l.value) {
        std::fprintf(stderr, "%s:%d: Expecting key=value\n", path, l.line_no);
        continue;
      }
      if (ParseTextureKeyValue(shader, l.key, l.value)) continue;
      if (ParseParameterKeyValue(shader, l.key, l.value)) continue;
      std::fprintf(stderr, "%s:%d: Unknown key '%s'\n", path, l.line_no, l.key);
    }
  }
  std::free(text);
}

// "#pragma parameter NAME "description" initial minimum maximum [step]"
void ParsePragmaParameter(GlslShader *shader, char *rest) {
  char *cursor = rest;
  char *name = NextPossiblyQuotedString(&cursor);
  if (!name || !*name) return;
  NextPossiblyQuotedString(&cursor);  // description
  float initial = ParseFloat(NextPossiblyQuotedString(&cursor));
  float minimum = ParseFloat(NextPossiblyQuotedString(&cursor));
  float maximum = ParseFloat(NextPossiblyQuotedString(&cursor));
  int index = AddParam(shader, name);  // may move the list
  GlslParam *p = &shader->params[index];
  if (!p->set_by_preset) p->value = initial;
  p->min = minimum;
  p->max = maximum;
}

// A name that tells two paths apart for the cycle check: the real path when
// the file exists, else the path as given.
char *IdentityOf(const char *path) {
  char *real = realpath(path, nullptr);
  if (real) return real;
  char *copy = nullptr;
  StrSet(&copy, path);
  return copy;
}

// The files open at this moment, outermost first, not all files seen so far; the same file may
// therefore be included twice side by side. The extra slot holds the outermost file, leaving 16
// for nested ones.
struct IncludeChain {
  char *files[kGlslMaxIncludeDepth + 1];
  int depth;
};

// Appends one file to out and calls itself at each include, so the included text lands where the
// line stood. If a includes b and b includes a, the chain holds a and b when a turns up again, and
// the read is refused. The chain owns each id from the push until the pop at the end; a refused id
// is freed at once.
bool ReadShaderFileAt(GlslShader *shader, const char *path, ByteArray *out, IncludeChain *chain) {
  char *id = IdentityOf(path);
  for (int i = 0; i < chain->depth; i++) {
    if (!std::strcmp(chain->files[i], id)) {
      std::fprintf(stderr, "%s: refusing to include '%s': it includes itself through '%s'\n",
                   chain->files[chain->depth - 1], path, id);
      std::free(id);
      return false;
    }
  }
  if (chain->depth > kGlslMaxIncludeDepth) {
    std::fprintf(stderr, "%s: refusing to include '%s': includes nest deeper than %d files\n",
                 chain->files[chain->depth - 1], path, kGlslMaxIncludeDepth);
    std::free(id);
    return false;
  }
  chain->files[chain->depth++] = id;
  bool ok = true;
  char *text = reinterpret_cast<char *>(ReadWholeFile(path, nullptr));
  if (!text) {
    // Does not clear ok: the unreadable file adds nothing and the rest of the source is still
    // built.
    std::fprintf(stderr, "Unable to read file '%s'\n", path);
  } else {
    char *line = text;
    while (line && ok) {
      char *nl = std::strchr(line, '\n');
      if (nl) *nl = 0;
      size_t len = std::strlen(line);
      if (len >= 8 && !std::strncmp(line, "#include", 8)) {
        char *cursor = line + 8;
        char *name = NextPossiblyQuotedString(&cursor);
        char *included = ReplaceFilenameWithNewPath(path, name);
        ok = ReadShaderFileAt(shader, included, out, chain);
        std::free(included);
      } else if (len >= 17 && !std::strncmp(line, "#pragma parameter", 17)) {
        ParsePragmaParameter(shader, line + 17);
      } else if (nl || len) {
        ByteArray_AppendData(out, line, len);
        ByteArray_AppendData(out, "\n", 1);
      }
      line = nl ? nl + 1 : nullptr;
    }
    std::free(text);
  }
  std::free(chain->files[--chain->depth]);
  return ok;
}

}  // namespace

// Joins the two parts without adding a separator, so base_path must end in one. If the joined file
// does not open, or memory runs out, the path comes back as given. The caller owns the result.
char *GlslShader_ResolvePath(const char *path, const char *base_path) {
  char *result = nullptr;
  if (base_path && SkipPrefix(path, "assets/shaders/")) {
    size_t n = std::strlen(base_path) + std::strlen(path) + 1;
    char *joined = static_cast<char *>(std::malloc(n));
    if (joined) {
      std::snprintf(joined, n, "%s%s", base_path, path);
      if (FILE *f = std::fopen(joined, "rb")) {
        std::fclose(f);
        return joined;
      }
      std::free(joined);
    }
  }
  StrSet(&result, path);
  return result;
}

int GlslShader_FindParam(const GlslShader *shader, const char *name) {
  for (int i = 0; i < shader->n_param; i++)
    if (!std::strcmp(shader->params[i].name, name)) return i;
  return -1;
}

// The zeroed record matters: n_pass stays 0 until a valid count is read, and unset pointers are
// null, so a half-filled record can be freed. A ".glsl" path becomes one pass with default
// settings.
GlslShader *GlslShader_ReadPreset(const char *resolved_path) {
  GlslShader *shader = static_cast<GlslShader *>(std::calloc(1, sizeof(GlslShader)));
  if (!shader) return nullptr;
  StrSet(&shader->preset_path, resolved_path);
  if (EndsWithNoCase(resolved_path, ".glsl")) {
    shader->n_pass = 1;
    shader->single_file = true;
    SetPassDefaults(&shader->pass[0]);
    SetPassDefaults(&shader->pass[1]);
    StrSet(&shader->pass[1].path, resolved_path);
  } else {
    ReadPresetFile(shader, resolved_path);
  }
  // Also reached when the file was read but gave no valid "shaders" line.
  if (shader->n_pass == 0) {
    std::fprintf(stderr, "Unable to read file '%s'\n", resolved_path);
    GlslShader_FreeRecords(shader);
    return nullptr;
  }
  return shader;
}

// Each call starts with an empty include chain, while parameters gather in shader across calls.
bool GlslShader_ReadShaderFile(GlslShader *shader, const char *path, ByteArray *out) {
  IncludeChain chain{};
  return ReadShaderFileAt(shader, path, out, &chain);
}

// Steps over blanks and comments, then looks for the directive, also allowing blanks after "#".
// For "// x\n#version 130\n" the result is 18, 5 for the comment line plus 13. A version line that
// ends the source without a newline gives length.
size_t GlslShader_VersionLineEnd(const char *source, size_t length) {
  size_t i = 0;
  while (i < length) {
    char c = source[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      i++;
    } else if (c == '/' && i + 1 < length && source[i + 1] == '/') {
      while (i < length && source[i] != '\n') i++;
    } else if (c == '/' && i + 1 < length && source[i + 1] == '*') {
      i += 2;
      while (i + 1 < length && !(source[i] == '*' && source[i + 1] == '/')) i++;
      if (i + 1 >= length) return 0;  // an unclosed comment: nothing follows it
      i += 2;
    } else {
      break;
    }
  }
  if (i >= length || source[i] != '#') return 0;
  size_t j = i + 1;
  while (j < length && (source[j] == ' ' || source[j] == '\t')) j++;
  if (length - j < 7 || std::strncmp(source + j, "version", 7) != 0) return 0;
  const char *nl = static_cast<const char *>(std::memchr(source + j, '\n', length - j));
  return nl ? size_t(nl + 1 - source) : length;
}

void GlslShader_ClampParams(GlslShader *shader) {
  for (int i = 0; i < shader->n_param; i++) {
    GlslParam *p = &shader->params[i];
    if (p->value < p->min) p->value = p->min;
    if (p->value > p->max) p->value = p->max;
  }
}

int GlslShader_HistoryDepth(const GlslShader *shader,
                            bool (*uses)(void *ctx, int pass_index, const char *name), void *ctx) {
  int depth = 0;
  for (int i = 1; i <= shader->n_pass; i++) {
    // Starts at the depth found so far, since shallower names cannot raise it. If pass 1 uses
    // PrevTexture the depth is 1; if pass 2 then uses Prev4Texture it becomes 5.
    for (int k = depth; k < kGlslMaxHistoryDepth; k++) {
      char name[32];
      if (k == 0)
        std::snprintf(name, sizeof(name), "PrevTexture");
      else
        std::snprintf(name, sizeof(name), "Prev%dTexture", k);
      if (uses(ctx, i, name)) depth = k + 1;
    }
  }
  return depth;
}

void GlslShader_FreeRecords(GlslShader *shader) {
  if (!shader) return;
  // Walks all entries, not just n_pass of them; unused ones hold null, which free accepts.
  for (GlslPass &p : shader->pass) std::free(p.path);
  for (int i = 0; i < shader->n_param; i++) std::free(shader->params[i].name);
  std::free(shader->params);
  for (int i = 0; i < shader->n_texture; i++) {
    std::free(shader->textures[i].id);
    std::free(shader->textures[i].path);
  }
  std::free(shader->preset_path);
  std::free(shader);
}
