#include "pkg/util/must.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

util::Result<std::unique_ptr<int>> opened(bool ok, const util::Error& err) {
  if (!ok) return util::fail(err);
  return std::make_unique<int>(42);
}

TEST(MustTest, ReturnsTheValueUnchanged) {
  auto p = util::Must(opened(true, {}));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 42);
  EXPECT_EQ(util::Must(std::string("jar"), util::Error()), "jar");
  EXPECT_NO_THROW(util::Must(util::Status{}));
}

TEST(MustTest, EndsTheStepWithTheSameError) {
  const util::Error cause = util::newError("cannot load cookies: bad line");
  for (int form = 0; form < 3; ++form) {
    try {
      if (form == 0) util::Must(opened(false, cause));
      if (form == 1) util::Must(std::string("v"), cause);
      if (form == 2) util::Must(util::Status(util::fail(cause)));
      ADD_FAILURE() << "no failure for form " << form;
    } catch (const util::MustFailure& f) {
      EXPECT_TRUE(f.error().same(cause)) << form;
      EXPECT_STREQ(f.what(), "cannot load cookies: bad line");
    }
  }
}

}  // namespace
