// Calling the native commands with their types: the command list (./nativeCommands) is generated from the
// native command table, so a command the native side does not build cannot be called, and every call takes the
// argument keys and types the native side reads and gives its reply's type.

import { invoke, type InvokeArgs } from "./core";
import type { CommandSpec } from "./commandSpec";
import type { commands } from "./nativeCommands";

export type CommandName = keyof typeof commands;
export type CommandArgs<K extends CommandName> =
  (typeof commands)[K] extends CommandSpec<infer Args, unknown> ? Args : never;
export type CommandReply<K extends CommandName> =
  (typeof commands)[K] extends CommandSpec<never, infer Reply> ? Reply : never;

/** The arguments a call of `K` takes: none for a command without arguments, else its one argument object. */
type CommandCallArgs<K extends CommandName> = keyof CommandArgs<K> extends never ? [] : [CommandArgs<K>];

/** Calls a native command with its typed arguments (none for a command that takes none). */
export function invokeCommand<K extends CommandName>(name: K, ...args: CommandCallArgs<K>): Promise<CommandReply<K>> {
  return invoke<CommandReply<K>>(name, (args[0] ?? {}) as InvokeArgs);
}

/** The shape of `invokeCommand`, for code that is handed the call (tests hand a scripted one). */
export type InvokeCommand = typeof invokeCommand;
