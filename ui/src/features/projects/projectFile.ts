// The project file's extension and the file dialogs' texts.

/** The project file's extension and the dialogs' filter. */
const PROJECT_EXTENSION = "reelvane";
export const PROJECT_FILTER = { name: "Reelvane Project", extensions: [PROJECT_EXTENSION] };
export const OPEN_PROJECT_TITLE = "Open Reelvane Project";

/** The name of a project that has none of its own, and of the window while no project is open. */
export const UNTITLED_NAME = "Untitled";

/**
 * The open project's name wherever a person reads it (the window title, the close and quit dialogs, the save
 * dialog's proposal): "Untitled" while it has no name of its own (a new project, or an untitled one taken back after a
 * crash, whose session folder's name is an internal id), else its own name.
 */
export function projectName(project: { name: string; untitled: boolean }): string {
  return project.untitled ? UNTITLED_NAME : project.name || "Project";
}

/** The file name the save dialog proposes for the open project: its name with the extension. */
export function proposedProjectFileName(project: { name: string; untitled: boolean }): string {
  return `${projectName(project)}.${PROJECT_EXTENSION}`;
}

/** A chosen save path, with ".reelvane" appended unless it already ends so. */
export function withProjectExtension(path: string): string {
  return path.endsWith(`.${PROJECT_EXTENSION}`) ? path : `${path}.${PROJECT_EXTENSION}`;
}

/**
 * The name of a saved project file as the recent list shows it: the file's name without ".reelvane" (its stem;
 * "Project" for a path that names no file).
 */
export function projectFileName(path: string): string {
  const file = path.split("/").pop() ?? "";
  const stem = file.endsWith(`.${PROJECT_EXTENSION}`) ? file.slice(0, -(PROJECT_EXTENSION.length + 1)) : file;
  return stem || "Project";
}
