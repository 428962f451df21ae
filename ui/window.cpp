#include "ui/window.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ui/window_system.h"

namespace ui {
namespace {

// The frames drawn after an event or a frame request.
constexpr int kSettleFrames = 3;

std::mutex glfwErrorMu;
std::string glfwErrorText;

void onGlfwError(int code, const char* text) {
  std::lock_guard lock(glfwErrorMu);
  glfwErrorText = util::sprintf("%s (GLFW error %d)", text ? text : "", code);
}

std::string lastGlfwError() {
  std::lock_guard lock(glfwErrorMu);
  return glfwErrorText.empty() ? std::string("unknown error") : glfwErrorText;
}

// The monitor whose work area holds the largest part of the window; the primary monitor for a
// window that does not show yet (the window manager places it) or that lies on none.
GLFWmonitor* monitorOf(GLFWwindow* w) {
  GLFWmonitor* best = glfwGetPrimaryMonitor();
  if (!glfwGetWindowAttrib(w, GLFW_VISIBLE)) return best;
  int x = 0, y = 0, width = 0, height = 0, count = 0;
  glfwGetWindowPos(w, &x, &y);
  glfwGetWindowSize(w, &width, &height);
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  long long most = 0;
  for (int i = 0; i < count; i++) {
    int mx = 0, my = 0, mw = 0, mh = 0;
    glfwGetMonitorWorkarea(monitors[i], &mx, &my, &mw, &mh);
    long long across = std::max(0, std::min(x + width, mx + mw) - std::max(x, mx));
    long long down = std::max(0, std::min(y + height, my + mh) - std::max(y, my));
    if (across * down > most) {
      most = across * down;
      best = monitors[i];
    }
  }
  return best;
}

}  // namespace

class Window::GLTextures : public Textures {
 public:
  void* upload(const RgbaImage& img) override {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels.data());
    return reinterpret_cast<void*>(uintptr_t(tex));
  }
  void release(void* t) override {
    GLuint tex = GLuint(reinterpret_cast<uintptr_t>(t));
    if (tex) glDeleteTextures(1, &tex);
  }
};

Window::Window() = default;

Window::~Window() { destroy(); }

void Window::setTitle(std::string title) {
  title_ = std::move(title);
  if (win_) glfwSetWindowTitle(win_, title_.c_str());
}
void Window::setMinimumSize(Size size) {
  if (!win_) return;
  Size r = room();
  glfwSetWindowSizeLimits(win_, std::clamp(size.w, 1, r.w), std::clamp(size.h, 1, r.h), GLFW_DONT_CARE, GLFW_DONT_CARE);
}

Size Window::room() const {
  GLFWmonitor* m = win_ ? monitorOf(win_) : nullptr;
  int x = 0, y = 0, w = 0, h = 0;
  if (m) glfwGetMonitorWorkarea(m, &x, &y, &w, &h);
  if (w <= 0 || h <= 0) return {kUnbounded, kUnbounded};
  int left = 0, top = 0, right = 0, bottom = 0;
  glfwGetWindowFrameSize(win_, &left, &top, &right, &bottom);
  return {std::max(w - left - right, 1), std::max(h - top - bottom, 1)};
}

void Window::setFixedTexts(std::shared_ptr<util::OperatingSystem> os, std::vector<std::string> texts) {
  fonts_ =
      std::async(std::launch::async, [os = std::move(os), texts = std::move(texts)] { return Fonts::load(os, texts); });
}

void Window::setFirstTexts(std::vector<std::string> texts) { firstTexts_ = std::move(texts); }

void Window::requestFrame() {
  requested_ = true;
  if (ready_) glfwPostEmptyEvent();
}

Window* Window::from(GLFWwindow* w) { return static_cast<Window*>(glfwGetWindowUserPointer(w)); }

util::Status Window::open() {
  if (!fonts_.valid()) return util::fail(util::newError("failed to open the window: no fonts were asked for"));
  glfwSetErrorCallback(onGlfwError);
  if (!glfwInit()) return util::fail(util::errorf("failed to open the window: %s", lastGlfwError()));
  windowsystem::watch();
  ready_ = true;

  // The fonts are baked on another thread while the window and its OpenGL context are made,
  // at the primary monitor's content scale, which a window on it has too (at any other
  // scale the first frame bakes them again). With first texts, only their glyphs are baked
  // here: the rest would keep the first frame waiting, so the frame after it bakes them.
  float scale = 1, unused = 1;
  if (GLFWmonitor* m = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(m, &scale, &unused);
  if (scale <= 0) scale = 1;
  struct Baked {
    Fonts fonts;
    std::unique_ptr<ImFontAtlas> atlas;
  };
  auto baking = std::async(std::launch::async,
                           [loading = std::move(fonts_), first = firstTexts_, scale]() mutable -> util::Result<Baked> {
                             auto fonts = loading.get();
                             if (!fonts) return util::fail(fonts.error());
                             if (!first.empty()) fonts->holdAllBut(first);
                             auto atlas = std::make_unique<ImFontAtlas>();
                             if (auto st = fonts->build(atlas.get(), scale); !st) return util::fail(st.error());
                             unsigned char* pixels = nullptr;
                             int w = 0, h = 0;
                             atlas->GetTexDataAsRGBA32(&pixels, &w, &h);  // what the first frame uploads
                             return Baked{std::move(*fonts), std::move(atlas)};
                           });

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown below, by the window system layer, once it has its first size

  win_ = glfwCreateWindow(widthDp_, heightDp_, title_.c_str(), nullptr, nullptr);
  if (!win_) return util::fail(util::errorf("failed to open the window: %s", lastGlfwError()));
  // At a large content scale the initial size can exceed the screen: the window opens no
  // larger than the room it has.
  int ww = 0, wh = 0;
  glfwGetWindowSize(win_, &ww, &wh);
  if (Size r = room(); ww > r.w || wh > r.h) glfwSetWindowSize(win_, std::min(ww, r.w), std::min(wh, r.h));
  windowsystem::show(win_);
  glfwMakeContextCurrent(win_);
  glfwSwapInterval(1);

  auto baked = baking.get();
  if (!baked) return util::fail(baked.error());
  textures_ = std::make_unique<GLTextures>();
  host_ = std::make_unique<Host>(std::move(baked->fonts), textures_.get(), std::move(baked->atlas));
  host_->setWake([] { glfwPostEmptyEvent(); });

  ImGui::SetCurrentContext(host_->imgui());
  float sx = 1, sy = 1;
  glfwGetWindowContentScale(win_, &sx, &sy);
  if (auto st = host_->prepareFonts(sx > 0 ? sx : 1); !st) return st;
  if (!ImGui_ImplOpenGL3_Init("#version 150"))
    return util::fail(util::newError("failed to open the window: cannot set up OpenGL 3.2"));
  backendReady_ = true;
  host_->setFontsRebuilt([] {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  });
  GLFWwindow* w = win_;
  host_->setClipboardWriter([w](const std::string& t) { glfwSetClipboardString(w, t.c_str()); });
  ImGuiIO& io = ImGui::GetIO();
  io.ClipboardUserData = win_;
  io.SetClipboardTextFn = [](void* ud, const char* t) { glfwSetClipboardString(static_cast<GLFWwindow*>(ud), t); };
  io.GetClipboardTextFn = [](void* ud) -> const char* { return glfwGetClipboardString(static_cast<GLFWwindow*>(ud)); };
  installCallbacks();
  lastTime_ = glfwGetTime();
  settle_ = kSettleFrames;
  return {};
}

void Window::installCallbacks() {
  glfwSetWindowUserPointer(win_, this);
  glfwSetCursorPosCallback(win_, [](GLFWwindow* w, double x, double y) {
    auto* self = from(w);
    self->host_->input().mouseMove(float(x), float(y));
    self->settle_ = kSettleFrames;
  });
  glfwSetCursorEnterCallback(win_, [](GLFWwindow* w, int entered) {
    auto* self = from(w);
    if (!entered) self->host_->input().mouseMove(-FLT_MAX, -FLT_MAX);
    self->settle_ = kSettleFrames;
  });
  glfwSetMouseButtonCallback(win_, [](GLFWwindow* w, int button, int action, int) {
    auto* self = from(w);
    self->host_->input().mouseButton(button, action == GLFW_PRESS);
    self->settle_ = kSettleFrames;
  });
  glfwSetScrollCallback(win_, [](GLFWwindow* w, double dx, double dy) {
    auto* self = from(w);
    self->host_->input().wheel(float(dx), float(dy));
    self->settle_ = kSettleFrames;
  });
  glfwSetKeyCallback(win_, [](GLFWwindow* w, int key, int, int action, int) {
    auto* self = from(w);
    if (action != GLFW_REPEAT) self->host_->input().key(key, action == GLFW_PRESS);
    self->settle_ = kSettleFrames;
  });
  glfwSetCharCallback(win_, [](GLFWwindow* w, unsigned c) {
    auto* self = from(w);
    self->host_->input().character(char32_t(c));
    self->settle_ = kSettleFrames;
  });
  glfwSetWindowFocusCallback(win_, [](GLFWwindow* w, int focused) {
    auto* self = from(w);
    self->host_->input().focus(focused != 0);
    self->settle_ = kSettleFrames;
  });
  glfwSetWindowRefreshCallback(win_, [](GLFWwindow* w) { from(w)->settle_ = kSettleFrames; });
  glfwSetFramebufferSizeCallback(win_, [](GLFWwindow* w, int, int) { from(w)->settle_ = kSettleFrames; });
  glfwSetWindowContentScaleCallback(win_, [](GLFWwindow* w, float, float) { from(w)->settle_ = kSettleFrames; });
}

Event Window::nextEvent() {
  if (closed_) return DestroyEvent{};
  if (!opened_) {
    opened_ = true;
    if (auto st = open(); !st) {
      // Whatever step failed for a window that another program ended while it was being made,
      // that is the window's end, not a failure.
      bool ended = windowsystem::gone(win_, true);
      destroy();
      return ended ? DestroyEvent{} : DestroyEvent{st.error()};
    }
  }
  if (host_->inFrame()) host_->abandonFrame();
  for (;;) {
    glfwPollEvents();
    // Closed by the user, or destroyed by another program: the same end.
    if (glfwWindowShouldClose(win_) || windowsystem::gone(win_, true)) {
      destroy();
      return DestroyEvent{};
    }
    if (requested_.exchange(false) | host_->takeFrameRequest()) settle_ = kSettleFrames;
    if (settle_ > 0) break;
    glfwWaitEvents();
  }
  settle_--;

  int ww = 0, wh = 0, fw = 0, fh = 0;
  glfwGetWindowSize(win_, &ww, &wh);
  glfwGetFramebufferSize(win_, &fw, &fh);
  float sx = 1, sy = 1;
  glfwGetWindowContentScale(win_, &sx, &sy);
  if (windowsystem::gone(win_, false)) {
    destroy();
    return DestroyEvent{};
  }
  // Window coordinates are what ImGui works in; on displays where they are not pixels
  // (a framebuffer larger than the window) the content scale is already in them.
  float scale = (sx > 0 ? sx : 1) * (fw > 0 ? float(ww) / float(fw) : 1);
  double now = glfwGetTime();
  double dt = now - lastTime_;
  lastTime_ = now;

  ImGui::SetCurrentContext(host_->imgui());
  if (auto st = host_->prepareFonts(scale); !st) {
    destroy();
    return DestroyEvent{st.error()};
  }
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(ww > 0 ? float(fw) / ww : 1, wh > 0 ? float(fh) / wh : 1);
  if (auto st = host_->beginFrame({ww, wh}, scale, dt); !st) {
    destroy();
    return DestroyEvent{st.error()};
  }
  return host_->frameEvent(this);
}

void Window::submit(Ops& ops) {
  if (!host_ || !host_->inFrame()) return;
  if (!host_->endFrame(ops)) return;  // laid out again first
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(win_, &fw, &fh);
  // Nothing is drawn into a window that is gone (the size was a question to the window
  // system); the next event ends the loop.
  if (windowsystem::gone(win_, false)) return;
  glViewport(0, 0, fw, fh);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(host_->drawData());
  glfwSwapBuffers(win_);
}

void Window::destroy() {
  closed_ = true;
  if (host_) {
    ImGui::SetCurrentContext(host_->imgui());
    if (host_->inFrame()) host_->abandonFrame();
    if (backendReady_) ImGui_ImplOpenGL3_Shutdown();
    backendReady_ = false;
    host_.reset();
  }
  textures_.reset();
  if (win_) {
    glfwDestroyWindow(win_);
    win_ = nullptr;
  }
}

void exitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace ui
