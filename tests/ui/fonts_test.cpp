#include "ui/fonts.h"
#include "tests/support/whole_file.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "pkg/util/operatingsystem.h"
#include "tests/support/odd_files.h"
#include "tests/support/shown_files_os.h"
#include "tests/support/temp_dir.h"
#include "ui/text.h"

namespace ui {
namespace {

const std::vector<std::string> kChinese = {
    "Velmora 登录",
    "请求中...",
    "请重启 App。",
    "这一步是登录 Velmora。与你的 Apple ID 无关。",
    "Keychain Passphrase 与 Apple ID 密码不一样，一般是当前设备的登录密码。",
    "以上信息仅用于请求 Apple 的服务器。因为登录会话有实效性，所以本软件不存储登录状态，每次打开都需登录。",
    "5. 输入 Chat and Key: ",
    "仅支持下载免费 App，或在 AppStore 购买过的付费 App。",
    "历史版本",
    "如果目标目录内已有要下载的 ipa 文件，必须先删除再下载。",
    "下载成功。如何安装到设备上，请查看 ",
};

TEST(Fonts, FontconfigFacesCoverTheChineseTexts) {
  const auto os = util::NewOperatingSystem();
  auto en = matchFont(*os, "sans-serif:lang=en");
  auto zh = matchFont(*os, "sans-serif:lang=zh-cn");
  ASSERT_TRUE(en) << en.error().text();
  ASSERT_TRUE(zh) << zh.error().text();
  EXPECT_NE(zh->file.find("wqy"), std::string::npos) << zh->file;
  EXPECT_TRUE(zh->covers(U'登'));
  EXPECT_TRUE(en->covers(U'A'));
  EXPECT_GT(en->pixelHeightPerEm, 1.0f);  // line height is more than the em
  EXPECT_TRUE(checkCoverage(kChinese, {&*en, &*zh}));
  auto fonts = Fonts::load(os, kChinese);
  EXPECT_TRUE(fonts) << fonts.error().text();
}

TEST(Fonts, CoverageErrorNamesTheMissingCodePoint) {
  const auto os = util::NewOperatingSystem();
  auto en = matchFont(*os, "sans-serif:lang=en");
  ASSERT_TRUE(en);
  // A "CJK" face whose character set lacks 录.
  FontFace partial = *en;
  partial.pattern = "sans-serif:lang=zh-cn";
  FcCharSet* cs = FcCharSetCreate();
  for (char32_t c : text::decodeUtf8("登请求中")) FcCharSetAddChar(cs, c);
  partial.charset = std::shared_ptr<_FcCharSet>(cs, FcCharSetDestroy);

  auto st = checkCoverage({"Velmora 登录"}, {&*en, &partial});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("U+5F55"), std::string::npos) << st.error().text();
  EXPECT_NE(st.error().text().find("lang=zh-cn"), std::string::npos) << st.error().text();
  EXPECT_TRUE(checkCoverage({"请求中", "line\nbreak"}, {&*en, &partial}));
  auto fonts = Fonts::fromFaces(os, {*en, partial}, {"Velmora 登录"});
  EXPECT_FALSE(fonts);
}

// The CJK face is large: a start whose texts it does not serve never reads it, so a broken
// one does not stop it either. User text that needs it reads it then.
TEST(Fonts, AFaceIsReadOnlyOnceAGlyphToBakeNeedsIt) {
  const auto os = util::NewOperatingSystem();
  auto en = matchFont(*os, "sans-serif:lang=en");
  auto zh = findFont("sans-serif:lang=zh-cn");
  ASSERT_TRUE(en) << en.error().text();
  ASSERT_TRUE(zh) << zh.error().text();
  EXPECT_TRUE(en->loaded());
  EXPECT_FALSE(zh->loaded());
  const std::vector<std::string> english = {"Velmora Login", "Requesting...", "Please restart the app."};

  FontFace gone = *zh;
  gone.file = "/nonexistent/wqy-microhei.ttc";
  auto broken = Fonts::fromFaces(os, {*en, gone}, english);
  ASSERT_TRUE(broken) << broken.error().text();
  EXPECT_FALSE(broken->faces()[1].loaded());
  broken->require("搜索");  // no face can bake it: given up, not retried every frame
  EXPECT_FALSE(broken->needsRebuild());
  auto chinese = Fonts::fromFaces(os, {*en, gone}, kChinese);
  ASSERT_FALSE(chinese);
  EXPECT_EQ(chinese.error().text(), "cannot read font file \"/nonexistent/wqy-microhei.ttc\"");
  // The faces are read through the layer given: one that shows the face's file at that name.
  auto shown = std::make_shared<testsupport::ShownFilesOS>();
  shown->shown = {{gone.file, zh->file}};
  auto throughLayer = Fonts::fromFaces(shown, {*en, gone}, kChinese);
  ASSERT_TRUE(throughLayer) << throughLayer.error().text();
  EXPECT_TRUE(throughLayer->faces()[1].loaded());

  auto fonts = Fonts::fromFaces(os, {*en, *zh}, english);
  ASSERT_TRUE(fonts) << fonts.error().text();
  EXPECT_FALSE(fonts->faces()[1].loaded());
  ImFontAtlas atlas;
  ASSERT_TRUE(fonts->build(&atlas, 1));
  ImFont* f = fonts->font(16).font;
  EXPECT_NE(f->FindGlyphNoFallback('V'), nullptr);
  EXPECT_EQ(f->FindGlyphNoFallback(0x641c), nullptr);
  fonts->require("搜索");
  EXPECT_TRUE(fonts->faces()[1].loaded());
  ASSERT_TRUE(fonts->needsRebuild());
  ASSERT_TRUE(fonts->build(&atlas, 1));
  f = fonts->font(16).font;
  EXPECT_NE(f->FindGlyphNoFallback(0x641c), nullptr);
  EXPECT_NE(f->FindGlyphNoFallback('V'), nullptr);

  // A Chinese start reads it at once.
  auto zhStart = Fonts::fromFaces(os, {*en, *zh}, kChinese);
  ASSERT_TRUE(zhStart) << zhStart.error().text();
  EXPECT_TRUE(zhStart->faces()[1].loaded());
}

// A face's file is read as a regular file within a limit: what fontconfig named may since
// have become a FIFO, which is not waited on, or something else that is no font file.
TEST(Fonts, AFaceFileThatIsNoRegularFileIsNotRead) {
  const auto os = util::NewOperatingSystem();
  auto zh = findFont("sans-serif:lang=zh-cn");
  ASSERT_TRUE(zh) << zh.error().text();
  testsupport::TempDir dir;
  for (const auto& odd : testsupport::oddFiles()) {
    SCOPED_TRACE(odd.kind);
    FontFace face = *zh;
    face.file = dir / "face.ttc";
    std::filesystem::remove_all(face.file);
    odd.make(face.file);
    util::Status loaded;
    ASSERT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), face.file, [&] { loaded = face.load(*os); }))
        << "the read blocked";
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text(), "cannot read font file \"" + face.file + "\"");
    EXPECT_FALSE(face.loaded());
  }
}

// What a first frame holds back is baked once released; user text that needs a held glyph
// waits for it too, and texts that give no glyph to bake hold nothing back.
TEST(Fonts, HeldGlyphsAreBakedOnceReleased) {
  const auto os = util::NewOperatingSystem();
  auto fonts = Fonts::load(os, {"Requesting...", "Sign in"});
  ASSERT_TRUE(fonts) << fonts.error().text();
  Fonts none = *fonts;
  fonts->holdAllBut({"Requesting..."});
  ImFontAtlas atlas;
  ASSERT_TRUE(fonts->build(&atlas, 1));
  ImFont* f = fonts->font(16).font;
  EXPECT_NE(f->FindGlyphNoFallback('q'), nullptr);
  EXPECT_EQ(f->FindGlyphNoFallback('S'), nullptr);
  fonts->require("Sign");  // held, so not wanted twice
  EXPECT_FALSE(fonts->needsRebuild());
  EXPECT_TRUE(fonts->releaseHeld());
  EXPECT_FALSE(fonts->releaseHeld());
  ASSERT_TRUE(fonts->needsRebuild());
  ASSERT_TRUE(fonts->build(&atlas, 1));
  f = fonts->font(16).font;
  EXPECT_NE(f->FindGlyphNoFallback('S'), nullptr);
  EXPECT_NE(f->FindGlyphNoFallback(0xe9), nullptr);

  none.holdAllBut({"\n", "\xe6\x90\x9c"});  // a line break; 搜, which no fixed text has
  EXPECT_FALSE(none.releaseHeld());
  ImFontAtlas full;
  ASSERT_TRUE(none.build(&full, 1));
  EXPECT_NE(none.font(16).font->FindGlyphNoFallback('S'), nullptr);
}

// The atlas reads the faces' bytes where they are: building, rebuilding and destroying it
// leaves them as the file has them.
TEST(Fonts, TheAtlasLeavesTheFaceBytesAlone) {
  const auto os = util::NewOperatingSystem();
  auto fonts = Fonts::load(os, {"Requesting..."});
  ASSERT_TRUE(fonts) << fonts.error().text();
  const FontFace& face = fonts->faces()[0];
  auto file = testsupport::readWholeFile(face.file);
  ASSERT_TRUE(file);
  {
    ImFontAtlas atlas;
    ASSERT_TRUE(fonts->build(&atlas, 1));
    ASSERT_TRUE(fonts->build(&atlas, 2));
  }
  ASSERT_TRUE(face.data);
  EXPECT_TRUE(*face.data == *file);
}

}  // namespace
}  // namespace ui
