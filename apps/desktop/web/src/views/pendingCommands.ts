// Commands whose back-end bodies are not part of this build yet. The views
// show the controls that need them, disabled, and never call them; an entry
// goes once its body lands.

import type { CommandName } from '../ipc/commandTable';

const pending: ReadonlySet<CommandName> = new Set<CommandName>([
  'engine_launch',
  'engine_verify',
  'engine_processes',
  'project_open',
  'project_create',
  'project_dependencies',
]);

export function commandAvailable(name: CommandName): boolean {
  return !pending.has(name);
}
