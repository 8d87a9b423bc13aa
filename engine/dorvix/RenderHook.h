#pragma once
// The process-wide render hook: lets a host hand the materials what they
// draw with in place of the display's defaults. None is installed unless a
// host installs one.
namespace Vak {

class Display;
class Texture;
class View;

class RenderHook {
public:
  virtual ~RenderHook() = default;
  // The texture for stage 3 of an environment-mapped draw (not handed
  // over), or null to leave the stage to the display's default.
  virtual Texture* GetStage3Texture(Display& display, View* view) = 0;

  // The installed hook, or null.
  static RenderHook* Installed();
  // Null removes it; the host keeps it alive while it is installed.
  static void Install(RenderHook* hook);
};

} // namespace Vak
