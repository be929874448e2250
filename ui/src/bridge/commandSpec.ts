// How the generated command list (./nativeCommands) describes a command: its mode at run time, the types of its
// arguments and of its reply in the type only.

type CommandMode = "sync" | "async";

export interface CommandSpec<Args, Reply> {
  readonly mode: CommandMode;
  readonly types?: (args: Args) => Reply;
}

export function syncCommand<Args, Reply>(): CommandSpec<Args, Reply> {
  return { mode: "sync" };
}

export function asyncCommand<Args, Reply>(): CommandSpec<Args, Reply> {
  return { mode: "async" };
}
