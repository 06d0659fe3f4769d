#include "scene.h"

namespace xscenes {

std::unique_ptr<Scene> byName(const std::string& name, int step) {
  if (name == "text") return textScroll(step);
  if (name == "terminal") return terminal();
  if (name == "xdrag") return windowDrag();
  if (name == "photo") return photoPan();
  if (name == "files") return fileList(step);
  return nullptr;
}

}  // namespace xscenes
