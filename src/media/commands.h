// The media subsystem's commands: the probe, thumbnail and preview commands of the import screen and the
// online import. app/command_table.cpp registers this list; abort_online_video_download is a job command of
// core (core/jobs.h).
//
// The three local commands answer each call by itself, like synchronous commands, but run on the pool: a probe
// of a file on a slow drive, or the Base64 of a 500 MiB preview, never holds up the commands queued behind it
// (the cancel and abort commands above all). The probe and the thumbnail keep their answers for files that have
// not changed since (media/local_import.h), so the Import page shown again answers at once.
#pragma once

#include "core/commands.h"

namespace media {

core::CommandList commands();

}  // namespace media
