import type { EngineEntry, ProjectEntry } from '../ipc/types';

export interface HomeViewProps {
  projects: readonly ProjectEntry[];
  engines: readonly EngineEntry[];
  onManageProjects(): void;
  onProjectReadiness(id: string): void;
  onManageEngine(): void;
  formatDate?: (unixSeconds: number) => string;
}

export const localDate = (unixSeconds: number) => new Date(unixSeconds * 1000).toLocaleDateString();

export function engineSummary(engine: EngineEntry): string {
  const version = engine.build?.source_version;
  const name = typeof version === 'string' ? `ZOQ ${version}` : `Engine #${engine.id}`;
  return engine.is_default ? `${name} · Default` : name;
}

export function HomeView({
  projects,
  engines,
  onManageProjects,
  onProjectReadiness,
  onManageEngine,
  formatDate = localDate,
}: HomeViewProps) {
  return (
    <>
      <section className="panel">
        <div className="section-heading">
          <h2>Recent projects</h2>
          <button type="button" onClick={onManageProjects}>
            Manage projects
          </button>
        </div>
        {projects.length === 0 ? (
          <p>Import a project or create one to get started.</p>
        ) : (
          projects.map((project) => (
            <div className="engine-row" key={project.id}>
              <div>
                <strong>{project.name}</strong>
                {project.last_launched !== null && project.last_launched !== 0 && (
                  <p>{`Last opened ${formatDate(project.last_launched)}`}</p>
                )}
              </div>
              <button type="button" onClick={() => onProjectReadiness(project.id)}>
                Project readiness
              </button>
            </div>
          ))
        )}
      </section>
      <section className="panel">
        <div className="section-heading">
          <h2>Engine installations</h2>
          <button type="button" onClick={onManageEngine}>
            Manage Engine
          </button>
        </div>
        {engines.length === 0 ? (
          <p>Install an Engine release from a trusted repository or register a local build.</p>
        ) : (
          <ul>
            {engines.map((engine) => (
              <li key={engine.id}>{engineSummary(engine)}</li>
            ))}
          </ul>
        )}
      </section>
    </>
  );
}
