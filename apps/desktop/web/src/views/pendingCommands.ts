// Commands whose back-end bodies are not part of this build yet. The views
// show the controls that need them, disabled, and never call them; an entry
// goes once its body lands.

import type { CommandName } from '../ipc/commandTable';

const pending: ReadonlySet<CommandName> = new Set<CommandName>([]);

export function commandAvailable(name: CommandName): boolean {
  return !pending.has(name);
}
