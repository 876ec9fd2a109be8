#pragma once
// Following an export through its forwarders as the loader does, for both
// estimators, whatever they keep their modules in.

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "argcount/loader/module_image.h"

namespace kestrivo {

// Where `target`, an export of `module`, leads: the module and the code it
// ends in after every forwarder. `moduleNamed(name)` gives the module a
// forwarder's module part names, or `none`; `imageOf(module)` that module's
// image. Nothing when the chain ends anywhere but in code: a forwarder that
// names nothing or a module not found, a cycle, or more than kMaxForwardHops
// hops.
template <typename ModuleRef, typename ModuleNamed, typename ImageOf>
std::optional<std::pair<ModuleRef, ExportTarget>> FollowForwarders(ModuleRef module, ExportTarget target,
                                                                   ModuleNamed moduleNamed, ImageOf imageOf,
                                                                   ModuleRef none) {
  std::set<std::pair<ModuleRef, std::string>> visited;  // only forwarders fill it
  for (int hop = 0; target.kind == ExportTarget::Kind::kForwarder; ++hop) {
    if (hop >= kMaxForwardHops || !visited.emplace(module, target.forwarder).second) return std::nullopt;
    const std::optional<Forwarded> forwarded = ReadForwarder(target.forwarder);
    if (!forwarded) return std::nullopt;
    module = moduleNamed(forwarded->module);
    if (module == none) return std::nullopt;
    target = imageOf(module).FindForwarded(*forwarded);
  }
  if (target.kind != ExportTarget::Kind::kCode) return std::nullopt;
  return std::make_pair(module, std::move(target));
}

}  // namespace kestrivo
