/*
 * Picks a set of plugin packages that meets a project's requirements and turns it into a lock.
 * resolve_project_plugins filters the candidates by build and pinned repository, sorts them by
 * preference, indexes them in a Context and starts resolve_search. That depth-first search checks
 * the whole current Selection, gathers its demands, takes the open demand with the fewest choices
 * and calls itself for one choice after another, undoing each on return. When no demand is open,
 * resolve_build_resolution copies the selection into the result. Since choices are tried in sorted
 * order, the sort decides which valid answer is found first.
 */
#include "zoq/distribution/plugin/plugin_resolution.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zoq/base/try.hpp"
#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"

namespace zoq::distribution {
namespace {

using Candidate = VerifiedPluginPackage;

std::unexpected<DistributionError> fail(std::string_view message) {
  return std::unexpected(DistributionError::invalid(message));
}

struct Demand {
  enum class Kind { plugin, package, capability } kind;
  std::string_view name;
  const VersionRange* range = nullptr;  // none for a capability
};

std::string format_resolution_demand(const Demand& demand) {
  switch (demand.kind) {
    case Demand::Kind::plugin: return "plugin " + std::string(demand.name) + " (" + version_range_diagnostic(*demand.range) + ")";
    case Demand::Kind::package: return "package " + std::string(demand.name) + " (" + version_range_diagnostic(*demand.range) + ")";
    case Demand::Kind::capability: return "capability " + std::string(demand.name);
  }
  return {};
}

bool resolve_candidate_matches(const Demand& demand, const Candidate& candidate) {
  switch (demand.kind) {
    case Demand::Kind::plugin:
      return candidate.manifest.id == demand.name && version_range_contains(*demand.range, candidate.manifest.version);
    case Demand::Kind::package:
      return candidate.artifact.package == demand.name && version_range_contains(*demand.range, candidate.artifact.version);
    case Demand::Kind::capability:
      // A capability demand has no range, so prereleases are ruled out here: a plugin at
      // 2.0.0-rc.1 does not count as a provider, even when another demand has already selected it.
      return candidate.manifest.version.pre.empty() &&
             std::ranges::any_of(candidate.manifest.capabilities, [&](const Capability& c) { return c.id == demand.name; });
  }
  return false;
}

// A missing scope or platform list means the dependency holds everywhere, while a list that is
// present but empty matches no platform.
bool applies(const PluginDependency& dependency, Platform platform) {
  if (!dependency.scope || !dependency.scope->platforms) return true;
  return std::ranges::find(*dependency.scope->platforms, platform) != dependency.scope->platforms->end();
}

std::string_view mode_name(DependencyMode mode) {
  switch (mode) {
    case DependencyMode::required: return "Required";
    case DependencyMode::optional: return "Optional";
    case DependencyMode::incompatible: return "Incompatible";
  }
  return {};
}

// Cut to the first `limit` Unicode scalar values, never inside a sequence.
std::string cut_scalars(std::string text, std::size_t limit) {
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so the cut lands on a lead byte.
    // With limit 2, the 4-byte text "aéb" is cut at index 3, where the third scalar starts.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (scalars++ == limit) {
      text.resize(i);
      break;
    }
  }
  return text;
}

// Ordered by identifier bytes; every pass and both result lists follow it.
using Selection = std::map<std::string_view, const Candidate*>;

// State shared by all levels of one search. The index keys are views into the candidates'
// manifests and artifacts, so those packages must stay alive and unmoved while the search runs.
struct Context {
  std::vector<const Candidate*> candidates;  // filtered and sorted
  // Indexes into `candidates`, each in context order.
  std::map<std::string_view, std::vector<std::size_t>> by_plugin, by_package, by_capability;
  NativeCompatibility native;
  Platform platform = Platform::linux_;
  std::size_t steps = 0;
  // Set once the step limit is reached: that failure travels up unchanged.
  bool exhausted = false;
};

// Looks only at plugins already selected. An absent one is passed over, because a required
// dependency on it becomes a demand in resolve_search and the other modes do not call for it.
std::expected<void, DistributionError> resolve_check_selected_constraints(std::span<const PluginDependency> dependencies,
                                                                          const Selection& selection,
                                                                          Platform platform) {
  for (const auto& dependency : dependencies) {
    if (!applies(dependency, platform)) continue;
    auto selected = selection.find(dependency.plugin);
    if (selected == selection.end()) continue;
    const PluginVersion& version = selected->second->manifest.version;
    const bool inside = version_range_contains(dependency.version, version);
    // Required and optional need the version inside the range, incompatible needs it outside. If
    // 1.4.0 is selected and in range, an incompatible dependency compares true with true and
    // fails, while a required one compares true with false and passes.
    if (inside == (dependency.mode == DependencyMode::incompatible)) {
      return fail("plugin " + dependency.plugin + " selected at " + version.text() + " violates " +
                  std::string(mode_name(dependency.mode)) + " constraint " + version_range_diagnostic(dependency.version));
    }
  }
  return {};
}

// Walks only the index entry for the demanded name and keeps its order, so the result stays sorted
// by preference. Plugins already selected are left out, because a selection holds one version per
// id.
std::vector<const Candidate*> resolve_matching_candidates(const Context& context, const Selection& selection,
                                                          const Demand& demand) {
  const auto& index = demand.kind == Demand::Kind::plugin    ? context.by_plugin
                      : demand.kind == Demand::Kind::package ? context.by_package
                                                             : context.by_capability;
  std::vector<const Candidate*> found;
  auto entry = index.find(demand.name);
  if (entry == index.end()) return found;
  for (std::size_t i : entry->second) {
    const Candidate* candidate = context.candidates[i];
    if (!selection.contains(candidate->manifest.id) && resolve_candidate_matches(demand, *candidate)) {
      found.push_back(candidate);
    }
  }
  return found;
}

bool satisfied(const Demand& demand, const Selection& selection) {
  if (demand.kind == Demand::Kind::plugin) {
    auto selected = selection.find(demand.name);
    return selected != selection.end() && resolve_candidate_matches(demand, *selected->second);
  }
  return std::ranges::any_of(selection, [&](const auto& entry) { return resolve_candidate_matches(demand, *entry.second); });
}

std::expected<PluginResolution, DistributionError> resolve_build_resolution(const Context& context,
                                                                            const Selection& selection) {
  PluginResolution resolution;
  resolution.native = context.native;
  for (const auto& [id, candidate] : selection) {
    // A set, because a plugin may be required both by id and through its package; the lock then
    // lists it once, in byte order.
    std::set<std::string> requires_;
    for (const auto& dependency : candidate->manifest.dependencies) {
      if (dependency.mode == DependencyMode::required && applies(dependency, context.platform)) {
        requires_.insert(dependency.plugin);
      }
    }
    for (const auto& dependency : candidate->artifact.dependencies) {
      auto owner = std::ranges::find_if(selection, [&](const auto& entry) {
        return entry.second->artifact.package == dependency.package;
      });
      if (owner == selection.end()) return fail("a required package disappeared during resolution");
      requires_.insert(std::string(owner->first));
    }
    resolution.plugins.push_back({candidate->manifest.id, candidate->manifest.version, {requires_.begin(), requires_.end()}});
    resolution.artifacts.push_back(clone_verified_plugin_package(*candidate));
  }
  // A failure here counts as a failed branch, so the calling search level goes on to its next
  // candidate.
  ZOQ_TRY(validate_resolution_graph(resolution));
  return resolution;
}

// Each call derives its checks and demands afresh from the full selection, so undoing a choice
// means only erasing its entry. The selection is left as it was on entry, on success as well as on
// failure.
std::expected<PluginResolution, DistributionError> resolve_search(Context& context,
                                                                  std::span<const PluginDependency> roots,
                                                                  std::span<const std::string> capabilities,
                                                                  Selection& selection) {
  ZOQ_TRY(resolve_check_selected_constraints(roots, selection, context.platform));
  std::vector<Demand> demands;
  std::set<std::string_view> packages;
  std::map<std::string_view, bool> provided;
  for (const auto& [id, candidate] : selection) {
    if (!packages.insert(candidate->artifact.package).second) {
      return fail("multiple selected artifacts own package " + candidate->artifact.package);
    }
    for (const auto& capability : candidate->manifest.capabilities) {
      const bool exclusive = capability.exclusive.value_or(false);
      auto [entry, fresh] = provided.try_emplace(capability.id, exclusive);
      if (!fresh) {
        // An exclusive claim on either side is a conflict, whichever provider comes first in the
        // selection. Several non-exclusive providers may share an id.
        if (exclusive || entry->second) return fail("multiple providers of exclusive capability " + capability.id);
        entry->second = exclusive;
      }
    }
    ZOQ_TRY(resolve_check_selected_constraints(candidate->manifest.dependencies, selection, context.platform));
    for (const auto& dependency : candidate->manifest.dependencies) {
      if (dependency.mode == DependencyMode::required && applies(dependency, context.platform)) {
        demands.push_back({Demand::Kind::plugin, dependency.plugin, &dependency.version});
      }
    }
    for (const auto& dependency : candidate->artifact.dependencies) {
      demands.push_back({Demand::Kind::package, dependency.package, &dependency.version});
    }
  }
  for (const auto& dependency : roots) {
    if (dependency.mode == DependencyMode::required && applies(dependency, context.platform)) {
      demands.push_back({Demand::Kind::plugin, dependency.plugin, &dependency.version});
    }
  }
  for (const auto& capability : capabilities) demands.push_back({Demand::Kind::capability, capability, nullptr});

  // Taking the demand with the fewest choices keeps the search tree narrow. With 3, 1 and 1
  // choices the second demand wins, as the strict comparison keeps the earlier one on a tie. The
  // pointer stays valid because demands no longer grows.
  const Demand* chosen = nullptr;
  std::vector<const Candidate*> choices;
  for (const auto& demand : demands) {
    if (satisfied(demand, selection)) continue;
    auto found = resolve_matching_candidates(context, selection, demand);
    if (found.empty()) return fail("no compatible candidate for " + format_resolution_demand(demand));
    if (!chosen || found.size() < choices.size()) {
      chosen = &demand;
      choices = std::move(found);
    }
  }
  if (!chosen) return resolve_build_resolution(context, selection);
  // Reached only when another plugin is needed, so a selection of exactly plugin_selection_limit
  // entries can still succeed if it has no open demand.
  if (selection.size() > plugin_selection_limit - 1) return fail("plugin closure exceeds the project selection limit");

  std::optional<DistributionError> last_failure;
  for (const Candidate* candidate : choices) {
    // Steps are counted over the whole search and are not given back on backtracking, so this
    // bounds the total work and not the depth.
    if (context.steps > plugin_resolution_step_limit - 1) {
      context.exhausted = true;
      return fail("plugin resolution exceeded the search limit");
    }
    ++context.steps;
    // This always inserts, since resolve_matching_candidates skipped the ids already selected. Map
    // iterators survive the inserts and erases of deeper levels, so entry is still valid for the
    // erase.
    auto [entry, inserted] = selection.emplace(candidate->manifest.id, candidate);
    auto resolution = resolve_search(context, roots, capabilities, selection);
    selection.erase(entry);
    // Moved out by parts: clang's constraint check of libstdc++ 12's
    // expected recurses on returning the whole value.
    if (resolution) return std::move(*resolution);
    if (context.exhausted) return std::unexpected(std::move(resolution).error());
    last_failure = std::move(resolution).error();
  }
  // choices is not empty here, so last_failure has been set. Each level puts its own text before
  // the one from below, and the cut keeps the message from growing with the depth of the search.
  return fail("cannot resolve " + format_resolution_demand(*chosen) + ": " + cut_scalars(last_failure->display(), 2048));
}

// Build metadata in SemVer identifier precedence: numeric identifiers by
// value and before alphanumeric ones, those by bytes, a shorter list first;
// none before any.
std::strong_ordering compare_build_metadata(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return !a.empty() <=> !b.empty();
  auto numeric = [](std::string_view s) { return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; }); };
  while (true) {
    const std::string_view ia = a.substr(0, a.find('.'));
    const std::string_view ib = b.substr(0, b.find('.'));
    std::strong_ordering order = std::strong_ordering::equal;
    const bool na = numeric(ia), nb = numeric(ib);
    if (na && nb) {
      // Leading zeros are dropped and the longer rest is the larger number, so nothing is
      // converted and nothing can overflow: 007 against 12 compares lengths 1 and 2. An identifier
      // of zeros becomes empty, the lowest value.
      const std::string_view va = ia.substr(std::min(ia.find_first_not_of('0'), ia.size()));
      const std::string_view vb = ib.substr(std::min(ib.find_first_not_of('0'), ib.size()));
      order = va.size() <=> vb.size();
      if (order == 0) order = va <=> vb;
    } else if (na != nb) {
      order = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = ia <=> ib;
    }
    if (order != 0) return order;
    const bool more_a = ia.size() < a.size(), more_b = ib.size() < b.size();
    if (!more_a || !more_b) return more_a <=> more_b;
    a.remove_prefix(ia.size() + 1);
    b.remove_prefix(ib.size() + 1);
  }
}

}  // namespace

// Setting update drops only the preference for locked packages; the repository pins of the
// existing lock still apply.
std::expected<PluginLock, DistributionError> resolve_project_plugins(
    std::string_view requirements_bytes, const BuildManifest& build,
    std::span<const VerifiedPluginPackage> candidates, const PluginLock* existing_lock, bool update) {
  const ProjectPluginRequirements requirements = ZOQ_TRY(parse_project_plugin_requirements(requirements_bytes));
  if (!requirements.local_manifests.empty()) {
    return fail("package project-local modules before resolving them from a repository");
  }
  const NativeCompatibility native = native_target_of(build);

  // Only the first resolution for this native target supplies locked packages, but pins come from
  // all resolutions, so a plugin keeps its repository on a new target too.
  const PluginResolution* matching = nullptr;
  std::map<std::string_view, std::string_view> pins;
  if (existing_lock) {
    for (const auto& resolution : existing_lock->resolutions) {
      if (!matching && resolution.native == native) matching = &resolution;
      for (const auto& artifact : resolution.artifacts) {
        if (!artifact.provenance.repository) continue;
        auto [pin, fresh] = pins.try_emplace(artifact.plugin, *artifact.provenance.repository);
        if (!fresh && pin->second != *artifact.provenance.repository) {
          return fail("plugin " + artifact.plugin + " has conflicting repository pins in the project lock");
        }
      }
    }
  }

  std::vector<const Candidate*> kept;
  std::set<std::string> excluded;
  // Finds packages that share an id and version. A repeat with the same target and repository is
  // skipped, while one that differs in either is an error and not a silent choice.
  std::map<std::pair<std::string_view, std::string>, const Candidate*> seen;
  for (const auto& candidate : candidates) {
    if (!check_artifact_compatibility(candidate.artifact, candidate.manifest, build)) continue;
    auto pin = pins.find(candidate.manifest.id);
    if (pin != pins.end() && pin->second != candidate.repository) {
      excluded.insert(candidate.manifest.id);
      continue;
    }
    // Canonical text: equal exactly when all five version parts are equal.
    auto [entry, fresh] = seen.try_emplace({candidate.manifest.id, candidate.manifest.version.text()}, &candidate);
    if (fresh) {
      kept.push_back(&candidate);
    } else if (entry->second->artifact_target != candidate.artifact_target ||
               entry->second->repository != candidate.repository) {
      return fail("conflicting artifacts for plugin " + candidate.manifest.id + " at " + candidate.manifest.version.text());
    }
  }

  // Worked out once per candidate before sorting, because the test clones the package and compares
  // it with the locked artifacts. Each kept pointer gets an entry, so the lookups in the
  // comparator never insert.
  std::map<const Candidate*, bool> locked;
  for (const Candidate* candidate : kept) {
    bool is_locked = false;
    if (!update && matching) {
      const LockedArtifact form = clone_verified_plugin_package(*candidate);
      is_locked = std::ranges::any_of(matching->artifacts, [&](const LockedArtifact& a) { return resolution_entry_eq(form, a); });
    }
    locked[candidate] = is_locked;
  }
  // This order is the preference of the search: locked packages, then releases before prereleases,
  // then higher versions. Unlocked 1.2.0, 2.0.0-beta and 1.10.0 sort as 1.10.0, 1.2.0, 2.0.0-beta.
  // Lower build metadata and then the path settle versions of equal precedence.
  std::ranges::stable_sort(kept, [&](const Candidate* a, const Candidate* b) {
    if (locked[a] != locked[b]) return locked[a];
    const PluginVersion& va = a->manifest.version;
    const PluginVersion& vb = b->manifest.version;
    if (va.pre.empty() != vb.pre.empty()) return va.pre.empty();
    if (auto order = compare_precedence(va, vb); order != 0) return order > 0;
    if (auto order = compare_build_metadata(va.build, vb.build); order != 0) return order < 0;
    return a->artifact_target.path < b->artifact_target.path;
  });

  Context context;
  context.candidates = std::move(kept);
  for (std::size_t i = 0; i < context.candidates.size(); ++i) {
    const Candidate& candidate = *context.candidates[i];
    context.by_plugin[candidate.manifest.id].push_back(i);
    context.by_package[candidate.artifact.package].push_back(i);
    // If a manifest lists one capability id twice, the set keeps the candidate from being counted
    // and tried twice for it.
    std::set<std::string_view> capabilities;
    for (const auto& capability : candidate.manifest.capabilities) {
      if (capabilities.insert(capability.id).second) context.by_capability[capability.id].push_back(i);
    }
  }
  context.native = native;
  context.platform = build.platform;
  Selection selection;
  auto resolution = resolve_search(context, requirements.plugins, requirements.required_capabilities, selection);
  if (!resolution) {
    if (excluded.empty()) return std::unexpected(std::move(resolution).error());
    std::string names;
    for (const auto& id : excluded) names += (names.empty() ? "" : ", ") + id;
    return fail(resolution.error().display() + ". Candidates outside the pinned repository were excluded for " + names);
  }

  PluginLock lock{1, LockKind::plugin_lock, plugin_requirements_sha256(requirements_bytes), {}};
  // Resolutions for other native targets are carried over only while the requirements digest is
  // unchanged, as they would otherwise answer the old requirements. The old entry for this target
  // is skipped because the new one replaces it.
  if (existing_lock && existing_lock->requirements_sha256 == lock.requirements_sha256) {
    for (const auto& kept_resolution : existing_lock->resolutions) {
      if (kept_resolution.native != native) lock.resolutions.push_back(kept_resolution);
    }
  }
  lock.resolutions.push_back(std::move(*resolution));
  // The result is dropped; the call makes a lock that cannot be written fail here instead of
  // reaching the caller.
  ZOQ_TRY(write_plugin_lock_json(lock));
  return lock;
}

}  // namespace zoq::distribution
