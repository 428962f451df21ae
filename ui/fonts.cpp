/*
 * Finds font faces through fontconfig, reads their files only when a glyph needs them, and bakes
 * the needed glyphs into an ImGui atlas at each size in kBakedSizes. Fonts keeps four code-point
 * sets: glyphs_ (baked or to bake), wanted_ (asked for by require and covered by a face), held_
 * (set aside by holdAllBut until releaseHeld) and hopeless_ (covered by no face). build moves
 * wanted_ into glyphs_, turns glyphs_ into ImGui ranges, and adds face 0 plus each later loaded
 * face that contributes, merged behind it. fromFaces must succeed before build, which must run
 * again whenever wanted_ is not empty.
 */
#include "ui/fonts.h"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <stb_truetype.h>

#include <cmath>
#include <cstdio>

#include "pkg/util/operatingsystem.h"
#include "ui/text.h"

namespace ui {

// A face whose charset fontconfig did not report covers nothing, so require, contributes and
// checkCoverage pass over it.
bool FontFace::covers(char32_t c) const { return charset && FcCharSetHasChar(charset.get(), FcChar32(c)); }

// Parses pattern, applies substitutions, then takes the best match's file, face index and charset;
// the file itself is not opened here.
util::Result<FontFace> findFont(const std::string& pattern) {
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pat(
      FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str())), FcPatternDestroy);
  if (!pat) return util::fail(util::errorf("invalid font pattern %q", pattern));
  // Both substitutions run before FcFontMatch, in the order fontconfig expects, so the match sees
  // configured aliases and defaults.
  FcConfigSubstitute(nullptr, pat.get(), FcMatchPattern);
  FcDefaultSubstitute(pat.get());
  FcResult res;
  // The matched pattern belongs to the caller; the unique_ptr destroys it on every return path,
  // including the failures below.
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> m(FcFontMatch(nullptr, pat.get(), &res), FcPatternDestroy);
  if (!m) return util::fail(util::errorf("no font matches %q", pattern));

  FontFace face;
  face.pattern = pattern;
  FcChar8* file = nullptr;
  if (FcPatternGetString(m.get(), FC_FILE, 0, &file) != FcResultMatch || !file)
    return util::fail(util::errorf("the font matching %q has no file", pattern));
  face.file = reinterpret_cast<const char*>(file);
  int index = 0;
  // Without an FC_INDEX entry face.index stays 0, the first face in the file.
  if (FcPatternGetInteger(m.get(), FC_INDEX, 0, &index) == FcResultMatch) face.index = index;
  FcCharSet* cs = nullptr;
  if (FcPatternGetCharSet(m.get(), FC_CHARSET, 0, &cs) == FcResultMatch && cs)
    face.charset = std::shared_ptr<_FcCharSet>(FcCharSetCopy(cs), FcCharSetDestroy);
  return face;
}

util::Status FontFace::load(util::OperatingSystem& os) {
  // Idempotent: once data is set the file is not read again, so require may call this for every
  // new code point.
  if (data) return {};
  auto bytes = util::readRegularFile(os, file, kMaxFontFileBytes);
  if (!bytes) return util::fail(util::errorf("cannot read font file %q", file));
  auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
  // For a file holding one face only index 0 gives a non-negative offset; a collection gives the
  // offset of its index-th face.
  int offset = stbtt_GetFontOffsetForIndex(p, index);
  stbtt_fontinfo info;
  if (offset < 0 || !stbtt_InitFont(&info, p, offset))
    return util::fail(util::errorf("cannot parse font file %q", file));
  // ScaleForPixelHeight fits ascent minus descent to a height, ScaleForMappingEmToPixels fits the
  // em, so their ratio is height per em. Example: 1000 units per em, ascent 1100, descent -300
  // gives (1/1000)/(1/1400) = 1.4, which turns an em size into the ascent-to-descent size ImGui
  // takes.
  pixelHeightPerEm = stbtt_ScaleForMappingEmToPixels(&info, 1) / stbtt_ScaleForPixelHeight(&info, 1);
  // data is set only after parsing succeeds, so a face whose file fails stays unloaded and
  // loaded() stays false.
  data = std::make_shared<const std::string>(std::move(*bytes));
  return {};
}

util::Result<FontFace> matchFont(util::OperatingSystem& os, const std::string& pattern) {
  auto face = findFont(pattern);
  if (!face) return face;
  if (auto st = face->load(os); !st) return util::fail(st.error());
  return face;
}

// Control characters below U+0020 are skipped, and the first code point that no face covers ends
// the check. With no faces at all, any printable character fails and the error names "none".
util::Status checkCoverage(const std::vector<std::string>& texts, const std::vector<const FontFace*>& faces) {
  for (const auto& t : texts) {
    for (char32_t c : text::decodeUtf8(t)) {
      if (c < 0x20) continue;
      bool covered = false;
      for (const auto* f : faces) covered = covered || f->covers(c);
      if (!covered) {
        const FontFace* last = faces.empty() ? nullptr : faces.back();
        char cp[16];
        // %04X pads to four digits but prints longer values in full, e.g. U+1F600; 16 bytes hold
        // any 32-bit value.
        std::snprintf(cp, sizeof cp, "U+%04X", unsigned(c));
        return util::fail(util::errorf("font %q (%s) does not cover %s in %q", last ? last->file : std::string("none"),
                                       last ? last->pattern : std::string(""), cp, t));
      }
    }
  }
  return {};
}

util::Result<Fonts> Fonts::load(std::shared_ptr<util::OperatingSystem> os, const std::vector<std::string>& fixedTexts) {
  std::vector<FontFace> faces;
  // The order matters: the first face is the primary one, and each later face only fills the gaps
  // that earlier faces leave, both in contributes and in build.
  for (const char* pattern : {"sans-serif:lang=en", "sans-serif:lang=zh-cn"}) {
    auto f = findFont(pattern);
    if (!f) return util::fail(f.error());
    faces.push_back(std::move(*f));
  }
  return fromFaces(std::move(os), std::move(faces), fixedTexts);
}

util::Result<Fonts> Fonts::fromFaces(std::shared_ptr<util::OperatingSystem> os, std::vector<FontFace> faces,
                                     const std::vector<std::string>& fixedTexts) {
  if (faces.empty()) return util::fail(util::newError("no fonts"));
  std::vector<const FontFace*> ptrs;
  // ptrs point into the local faces, and checkCoverage uses them before faces is moved, so they
  // are still valid.
  for (const auto& f : faces) ptrs.push_back(&f);
  if (auto st = checkCoverage(fixedTexts, ptrs); !st) return util::fail(st.error());
  // The same file matched twice is baked once.
  if (faces.size() == 2 && faces[0].file == faces[1].file && faces[0].index == faces[1].index) faces.pop_back();

  Fonts fonts;
  fonts.os_ = std::move(os);
  fonts.faces_ = std::move(faces);
  // Latin-1 from space to U+00FF and U+FFFD are always baked. Fixed texts add only code points up
  // to U+FFFF, because build casts each one to ImWchar.
  for (char32_t c = 0x20; c <= 0xff; c++) fonts.glyphs_.insert(c);
  fonts.glyphs_.insert(0xfffd);
  for (const auto& t : fixedTexts)
    for (char32_t c : text::decodeUtf8(t))
      if (c >= 0x20 && c <= 0xffff) fonts.glyphs_.insert(c);
  // Face 0 is always read, since build adds it unconditionally; a later face is read only if it
  // covers a glyph that no earlier face covers, so a start with Latin text reads one file.
  for (size_t i = 0; i < fonts.faces_.size(); i++)
    if (i == 0 || fonts.contributes(i))
      if (auto st = fonts.faces_[i].load(*fonts.os_); !st) return util::fail(st.error());
  return fonts;
}

// Example: with glyphs {A, 中}, face 0 covering only A and face 1 covering both, face 1 contributes
// through 中. The cost is up to glyphs_ times i charset lookups.
bool Fonts::contributes(size_t i) const {
  for (char32_t c : glyphs_) {
    if (!faces_[i].covers(c)) continue;
    bool earlier = false;
    for (size_t j = 0; j < i && !earlier; j++) earlier = faces_[j].covers(c);
    if (!earlier) return true;
  }
  return false;
}

util::Status Fonts::build(ImFontAtlas* atlas, float contentScale) {
  if (contentScale <= 0) contentScale = 1;
  // wanted_ joins glyphs_ first, so the glyphs asked for through require are baked in this build;
  // held_ stays out until releaseHeld.
  glyphs_.insert(wanted_.begin(), wanted_.end());
  wanted_.clear();

  ImFontGlyphRangesBuilder builder;
  for (char32_t c : glyphs_) builder.AddChar(ImWchar(c));
  ImVector<ImWchar> built;
  builder.BuildRanges(&built);
  // ranges_ keeps the zero-terminated range list alive, because cfg.GlyphRanges points into it and
  // the atlas reads it during Build below.
  ranges_.assign(built.begin(), built.end());

  // Clear drops every earlier font, so the ImFont pointers in baked_ become stale and are
  // discarded together with it.
  atlas->Clear();
  baked_.clear();
  for (float sp : kBakedSizes) {
    ImFont* font = nullptr;
    for (size_t i = 0; i < faces_.size(); i++) {
      const auto& face = faces_[i];
      // A face that adds no glyph would change nothing: merged faces only fill gaps.
      if (i > 0 && (!face.loaded() || !contributes(i))) continue;
      ImFontConfig cfg;
      // Handed over as owned, so that the atlas takes the bytes without a copy of its own
      // (it copies what it does not own, once per size); then marked as ours again, so that
      // the atlas never frees them. They outlive its input data, which is cleared below.
      cfg.FontDataOwnedByAtlas = true;
      cfg.FontNo = face.index;
      // Per size, the first face added creates the ImFont and each later face merges into it,
      // adding only the glyphs it still lacks.
      cfg.MergeMode = font != nullptr;
      cfg.GlyphRanges = ranges_.data();
      cfg.OversampleH = 2;
      cfg.OversampleV = 1;
      // Example: 16 sp at content scale 1.5 with pixelHeightPerEm 1.4 gives 33.6 px, which makes
      // the em 24 px.
      float px = sp * contentScale * face.pixelHeightPerEm;
      // The atlas only reads the bytes: they stay unchanged.
      font = atlas->AddFontFromMemoryTTF(const_cast<char*>(face.data->data()), int(face.data->size()), px, &cfg);
      // The pointer comparison confirms that the last config entry is the one just added for this
      // face before its ownership flag is reset.
      if (!atlas->ConfigData.empty() && atlas->ConfigData.back().FontData == face.data->data())
        atlas->ConfigData.back().FontDataOwnedByAtlas = false;
      if (!font) return util::fail(util::errorf("cannot load font %q", face.file));
    }
    // baked_ gets one entry per size, in kBakedSizes order, each the face-0 ImFont with the later
    // faces merged into it.
    baked_.push_back({sp, font});
  }
  if (!atlas->Build()) return util::fail(util::newError("cannot build the font atlas"));
  atlas->ClearInputData();
  // The scale is recorded only after a successful Build, so a failed build leaves the old scale
  // and Host tries again.
  scale_ = contentScale;
  return {};
}

// Picks the baked size nearest sp, with ties going to the earlier entry, and returns the exact
// size to draw at. Example: sp 15 is 1 from 16, 1 from 14 and 3 from 18, so 16 stays best and px =
// 15 × scale × face 0's pixelHeightPerEm.
Fonts::Ref Fonts::font(float sp) const {
  // Before the first build there is nothing to pick, and the Ref holds a null font and size 0.
  if (baked_.empty()) return {};
  const Baked* best = &baked_[0];
  for (const auto& b : baked_)
    if (std::fabs(b.sp - sp) < std::fabs(best->sp - sp)) best = &b;
  return {best->font, sp * scale_ * faces_[0].pixelHeightPerEm};
}

void Fonts::require(std::string_view s) {
  for (char32_t c : text::decodeUtf8(s)) {
    // Each code point is classified once, so text that repeats costs only set lookups.
    if (c < 0x20 || glyphs_.count(c) || hopeless_.count(c) || wanted_.count(c) || held_.count(c)) continue;
    // The first face that covers c bakes it; it is read now if it was not needed before
    // (a face that cannot be read covers nothing).
    bool covered = false;
    // Code points above U+FFFF go straight to hopeless_, matching the 16-bit ranges that build
    // emits. Only the first face covering c is tried: if its file cannot be read, c becomes
    // hopeless.
    if (c <= 0xffff)
      for (auto& f : faces_)
        if (f.covers(c)) {
          covered = f.load(*os_).has_value();
          break;
        }
    (covered ? wanted_ : hopeless_).insert(c);
  }
}

void Fonts::holdAllBut(const std::vector<std::string>& texts) {
  std::set<char32_t> keep;
  for (const auto& t : texts)
    for (char32_t c : text::decodeUtf8(t))
      if (glyphs_.count(c)) keep.insert(c);
  if (keep.empty()) return;  // an atlas needs a glyph: then nothing is held
  // What the atlas draws for a glyph it lacks stays in: '?', not U+FFFD, whose code point
  // alone makes each font's lookup table 64 K entries long.
  for (char32_t c : {U' ', U'?'})
    if (glyphs_.count(c)) keep.insert(c);
  for (char32_t c : glyphs_)
    if (!keep.count(c)) held_.insert(c);
  glyphs_ = std::move(keep);  // every kept glyph is one of them
}

bool Fonts::releaseHeld() {
  if (held_.empty()) return false;
  // Moving held_ into wanted_ makes needsRebuild true, so the next prepareFonts bakes these
  // glyphs.
  wanted_.insert(held_.begin(), held_.end());
  held_.clear();
  return true;
}

}  // namespace ui
