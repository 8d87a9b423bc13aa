#pragma once
// The kernel's look-up of a plug-in type by its identifier and type name.
#include "Vak/plugins/PluginSystem.h"

namespace Vak {

class PluginBase {
public:
  // RES_OK, and `type` with one reference added, when a plug-in of that
  // identifier (a group) and name is registered or configured; else `type`
  // is null.
  static PluginSystem::Result LookupPluginType(PluginType*& type, const UId& id, const PString& name);
};

} // namespace Vak
