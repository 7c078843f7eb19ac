// Requests that the root hands from one view to another.

export interface ProposedRequirement {
  plugin: string;
  version: string;
}
