/*
 * Hands plug-in type look-ups by identifier and name to PluginSystem.
 */
#include "Vak/plugins/PluginBase.h"

namespace Vak {

PluginSystem::Result PluginBase::LookupPluginType(PluginType*& type, const UId& id, const PString& name) {
  return PluginSystem::FindPlugin(id, name, type);
}

} // namespace Vak
