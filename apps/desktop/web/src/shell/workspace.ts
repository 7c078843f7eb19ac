export const workspaceViews = ['Home', 'Projects', 'Engine', 'Plugins', 'Samples', 'Downloads', 'Settings'] as const;

export type WorkspaceView = (typeof workspaceViews)[number];

export function isWorkspaceView(value: unknown): value is WorkspaceView {
  return typeof value === 'string' && (workspaceViews as readonly string[]).includes(value);
}
