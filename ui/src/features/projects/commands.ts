// Names of the native project commands.

export const ProjectCommand = {
  setActiveProjectCache: "set_active_project_cache",
  createUntitledProject: "create_untitled_project",
  openProject: "open_project",
  saveProject: "save_project",
  saveProjectAs: "save_project_as",
  closeProject: "close_project",
  inspectProjectState: "inspect_project_state",
  consolidateProject: "consolidate_project",
  listRecentProjects: "list_recent_projects",
  checkCrashRecovery: "check_crash_recovery",
  discardRecoverySession: "discard_recovery_session",
  appNotices: "app_notices",
} as const;

/** The project file's extension and the dialogs' filter. */
export const PROJECT_EXTENSION = "reelvane";
export const PROJECT_FILTER = { name: "Reelvane Project", extensions: [PROJECT_EXTENSION] };
export const OPEN_PROJECT_TITLE = "Open Reelvane Project";

/** A chosen save path, with ".reelvane" appended unless it already ends so. */
export function withProjectExtension(path: string): string {
  return path.endsWith(`.${PROJECT_EXTENSION}`) ? path : `${path}.${PROJECT_EXTENSION}`;
}
