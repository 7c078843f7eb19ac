// The engine installation select shared by the views that act on one build,
// and the rule that picks its default.

import { useEffect } from 'react';
import type { EngineEntry } from '../ipc/types';

export interface EngineSelectProps {
  engines: readonly EngineEntry[];
  selected: string;
  onSelect(id: string): void;
  disabled?: boolean;
}

export function engineLabel(engine: EngineEntry): string {
  const version = engine.build?.source_version ?? 'Version unknown';
  return `ZOQ ${version} · #${engine.id}${engine.is_default ? ' · Default' : ''}`;
}

export function EngineSelect({ engines, selected, onSelect, disabled = false }: EngineSelectProps) {
  return (
    <label>
      Engine installation
      <select value={selected} disabled={disabled} onChange={(event) => onSelect(event.target.value)}>
        <option value="">Select an Engine installation</option>
        {engines
          .filter((engine) => engine.build !== null && engine.build !== undefined)
          .map((engine) => (
            <option key={engine.id} value={String(engine.id)} title={engine.binary_dir}>
              {engineLabel(engine)}
            </option>
          ))}
      </select>
    </label>
  );
}

/** The selection to use: the current one while it names a build, else the default build, else the first build. */
export function defaultEngineChoice(engines: readonly EngineEntry[], selected: string): string {
  const built = engines.filter((engine) => engine.build !== null && engine.build !== undefined);
  if (selected !== '' && built.some((engine) => String(engine.id) === selected)) return selected;
  const chosen = built.find((engine) => engine.is_default) ?? built[0];
  return chosen === undefined ? '' : String(chosen.id);
}

/**
 * Keeps a selection on a usable build whenever the list or the selection
 * changes; while the list is not `current` (older than the last change of
 * the installations) it waits, so that no default comes from a stale list.
 */
export function useDefaultEngine(
  engines: readonly EngineEntry[],
  selected: string,
  onSelect: (id: string) => void,
  current = true,
): void {
  useEffect(() => {
    if (!current) return;
    const choice = defaultEngineChoice(engines, selected);
    if (choice !== selected) onSelect(choice);
  }, [engines, selected, onSelect, current]);
}
