// The project file's extension and the file dialogs' texts.

/** The project file's extension and the dialogs' filter. */
const PROJECT_EXTENSION = "reelvane";
export const PROJECT_FILTER = { name: "Reelvane Project", extensions: [PROJECT_EXTENSION] };
export const OPEN_PROJECT_TITLE = "Open Reelvane Project";

/** A chosen save path, with ".reelvane" appended unless it already ends so. */
export function withProjectExtension(path: string): string {
  return path.endsWith(`.${PROJECT_EXTENSION}`) ? path : `${path}.${PROJECT_EXTENSION}`;
}
