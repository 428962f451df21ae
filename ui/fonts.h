// The fonts of the window: found through fontconfig ("sans-serif:lang=en" with
// "sans-serif:lang=zh-cn" merged behind it), baked into the ImGui atlas at the
// toolkit's text sizes for the window's content scale. The glyphs baked are those of
// the fixed texts handed in, Latin-1, and whatever user text asks for later. A face
// is read from disk, through the operating-system layer that start-up passes down, and baked
// only once a glyph to bake needs it: an English start never reads the CJK face.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"

struct ImFont;
struct ImFontAtlas;
struct _FcCharSet;

namespace ui {

// One font file as fontconfig matched it.
// The most a font file is read for: the largest collections of CJK faces are some tens of MiB.
inline constexpr size_t kMaxFontFileBytes = size_t(256) << 20;

struct FontFace {
  std::string pattern;  // what was asked for, e.g. "sans-serif:lang=zh-cn"
  std::string file;
  int index = 0;
  std::shared_ptr<_FcCharSet> charset;
  std::shared_ptr<const std::string> data;  // the file's bytes, once read
  float pixelHeightPerEm = 1;               // (ascent - descent) / units per em, once read

  bool covers(char32_t c) const;
  bool loaded() const { return data != nullptr; }
  // Reads the file through os and checks it (once): a regular file of at most
  // kMaxFontFileBytes.
  util::Status load(util::OperatingSystem& os);
};

// The face fontconfig matches to pattern, its file not read yet.
util::Result<FontFace> findFont(const std::string& pattern);
// The same, read through os.
util::Result<FontFace> matchFont(util::OperatingSystem& os, const std::string& pattern);

// Every code point of texts (apart from line breaks) must be covered by one of faces;
// the error names the last face (the one meant for the CJK texts) and the code point.
util::Status checkCoverage(const std::vector<std::string>& texts, const std::vector<const FontFace*>& faces);

// The sizes baked into the atlas, in sp: label/editor, button, title.
inline constexpr float kBakedSizes[] = {16, 14, 18};

class Fonts {
 public:
  // Looks the faces up, checks that they cover fixedTexts and reads the ones their glyphs
  // need, now and later, through os. Needs no window or ImGui context: it may run on any
  // thread.
  static util::Result<Fonts> load(std::shared_ptr<util::OperatingSystem> os,
                                  const std::vector<std::string>& fixedTexts);
  // For tests: faces given directly.
  static util::Result<Fonts> fromFaces(std::shared_ptr<util::OperatingSystem> os, std::vector<FontFace> faces,
                                       const std::vector<std::string>& fixedTexts);

  // Rebuilds atlas at the given content scale (clears it first).
  util::Status build(ImFontAtlas* atlas, float contentScale);

  struct Ref {
    ImFont* font = nullptr;
    float px = 0;  // the size to draw at
  };
  // The baked font nearest to sp (drawn at exactly sp × scale).
  Ref font(float sp) const;

  // Notes the code points of text that the atlas lacks but a face covers.
  void require(std::string_view text);
  bool needsRebuild() const { return !wanted_.empty(); }
  // Every glyph asked for is in the atlas (none held back, none wanted).
  bool complete() const { return held_.empty() && wanted_.empty(); }

  // Until releaseHeld, builds bake only the glyphs of texts: a window's first frame needs
  // no more than its first page's texts, and the rest waits for the frame after it.
  void holdAllBut(const std::vector<std::string>& texts);
  // The held glyphs are wanted again (needsRebuild); false when none were held.
  bool releaseHeld();
  float contentScale() const { return scale_; }
  const std::vector<FontFace>& faces() const { return faces_; }

 private:
  // Whether face i covers a glyph to bake that no face before it covers.
  bool contributes(size_t i) const;

  std::shared_ptr<util::OperatingSystem> os_;  // through which the faces are read
  std::vector<FontFace> faces_;
  std::set<char32_t> glyphs_;           // baked or to bake
  std::set<char32_t> wanted_;           // missing from the atlas, covered by a face
  std::set<char32_t> held_;             // to bake once released (holdAllBut)
  std::set<char32_t> hopeless_;         // covered by no face
  std::vector<unsigned short> ranges_;  // glyph ranges, kept alive for the atlas build
  struct Baked {
    float sp;
    ImFont* font;
  };
  std::vector<Baked> baked_;
  float scale_ = 0;
};

}  // namespace ui
