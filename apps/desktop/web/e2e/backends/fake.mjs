// A small in-process stand-in for the dispatcher: it answers the commands the
// page's spine calls and keeps an activation inbox the test can fill. A
// loopback bridge to the real dispatcher implements the same interface:
// handle(cmd, args) -> {ok, value}, queueActivation(destination), close().

export function createBackend() {
  const state = {
    theme: 'system',
    inbox: [],
    nextActivation: 1,
    acknowledged: [],
  };
  const lifecycle = { active: [], tray_ready: false, close_to_tray: false, notifications: true, notice: null };
  const answers = {
    startup_snapshot: () => ({
      settings: { theme: state.theme },
      diagnostics: {
        version: '0.1.0',
        platform: 'linux',
        architecture: 'x86_64',
        database_ready: true,
        paths: {
          data: '/home/user/.local/share/zoq-launcher',
          config: '/home/user/.config/zoq-launcher',
          cache: '/home/user/.cache/zoq-launcher',
          logs: '/home/user/.local/share/zoq-launcher/logs',
          database: '/home/user/.local/share/zoq-launcher/launcher.db',
        },
      },
    }),
    repository_preferences: () => null,
    engine_list: () => [
      { id: 1, binary_dir: '/opt/zoq/2.4.1', is_default: true, managed: true, build: { configuration: 'release', source_version: '2.4.1', tools: ['editor', 'player'] }, diagnostic: null },
      { id: 2, binary_dir: '/home/user/zoq-src/build', is_default: false, managed: false, build: null, diagnostic: 'Build not found' },
    ],
    project_list: () => [
      { id: 'a1', name: 'Harbour Lights', manifest_path: '/home/user/games/harbour/zoqProject', engine_version: '2.4.1', installation_id: 1, favorite: true, last_launched: 1765700000, manifest: null, diagnostic: null },
      { id: 'b2', name: 'Tidewater', manifest_path: '/home/user/games/tide/zoqProject', engine_version: '2.4.1', installation_id: null, favorite: false, last_launched: null, manifest: null, diagnostic: null },
    ],
    maintenance_snapshot: () => ({
      engines: answers.engine_list(),
      projects: answers.project_list().map(({ id, name, installation_id }) => ({ id, name, installation_id })),
      downloads: [],
      removals: [],
      cache: { archive_bytes: 0, partial_bytes: 0, archive_count: 0, partial_count: 0, maximum_bytes: null },
      cache_error: null,
    }),
    maintain_packages: () => ({ objects: [], removed: [], reclaimable_bytes: 0 }),
    set_theme: (args) => {
      if (!['system', 'light', 'dark'].includes(args.theme)) throw `invalid args \`theme\` for command \`set_theme\`: unknown variant`;
      state.theme = args.theme;
      return { theme: state.theme };
    },
    activation_next: () => state.inbox[0] ?? null,
    activation_acknowledge: (args) => {
      if (state.inbox.length > 0 && state.inbox[0].id === args.id) {
        state.acknowledged.push(state.inbox.shift().id);
        return true;
      }
      return false;
    },
    lifecycle_status: () => lifecycle,
    lifecycle_preferences: (args) => {
      lifecycle.close_to_tray = args.closeToTray;
      lifecycle.notifications = args.notifications;
      return null;
    },
  };
  return {
    name: 'fake',
    state,
    async handle(cmd, args) {
      const answer = answers[cmd];
      if (answer === undefined) return { ok: false, value: `Command ${cmd} not found` };
      try {
        return { ok: true, value: answer(args ?? {}) ?? null };
      } catch (failure) {
        return { ok: false, value: failure };
      }
    },
    async queueActivation(destination) {
      const request = { id: state.nextActivation++, destination };
      state.inbox.push(request);
      return request.id;
    },
    async acknowledgedIds() {
      return [...state.acknowledged];
    },
    async close() {},
  };
}
