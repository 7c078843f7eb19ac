import type { ProposedRequirement } from './handover';
import { Placeholder } from './Placeholder';

export interface ProjectsViewProps {
  projectActivation: { path: string } | null;
  onProjectActivationHandled(): void;
  dependencyActivation: { id: string } | null;
  onDependencyActivationHandled(): void;
  proposedRequirement: ProposedRequirement | null;
  onProposedRequirementCleared(): void;
  online: boolean;
  onSettings(): void;
}

export function ProjectsView(_props: ProjectsViewProps) {
  return <Placeholder title="Projects" />;
}
