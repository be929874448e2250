// The clip editor's post button per platform and the posting dialog.

import { InstagramLogo } from "@phosphor-icons/react/dist/csr/InstagramLogo";
import { SpinnerGap } from "@phosphor-icons/react/dist/csr/SpinnerGap";
import { X } from "@phosphor-icons/react/dist/csr/X";
import { YoutubeLogo } from "@phosphor-icons/react/dist/csr/YoutubeLogo";
import { openUrl } from "../../bridge";
import { Modal } from "../../components/Modal";
import { WindowEvent, dispatchWindowEvent } from "../../state/windowEvents";
import type { ClipPublishing } from "./clipPublishing";
import { PLATFORMS, platformName, type PlatformId } from "./exportRules";
import "./ship.css";

/** The platforms the editor's footer offers a post button for. */
export const FOOTER_PLATFORMS: readonly PlatformId[] = ["youtube"];

function PlatformIcon({ platform, size = 18 }: { platform: PlatformId; size?: number }) {
  const tint = PLATFORMS[platform]?.tint;
  return platform === "instagram" ? (
    <InstagramLogo size={size} weight="fill" color={tint} />
  ) : (
    <YoutubeLogo size={size} weight="fill" color={tint} />
  );
}

interface PostButtonProps {
  platform: PlatformId;
  clipIndex: number;
  hasPreview: boolean;
  publishing: ClipPublishing;
}

export function PostButton({ platform, clipIndex, hasPreview, publishing }: PostButtonProps) {
  const busy = publishing.isPosting(clipIndex, platform);
  const posted = publishing.linkFor(clipIndex, platform) !== null;
  const name = platformName(platform);
  const title = posted ? `Posted to ${name}` : `Post this clip to ${name}`;
  return (
    <button
      type="button"
      className="post-button"
      title={title}
      aria-label={title}
      disabled={busy || !hasPreview}
      onClick={() => publishing.openPost(clipIndex, platform)}
    >
      {busy ? <SpinnerGap size={16} className="ship-spin" /> : <PlatformIcon platform={platform} />}
      {posted && <span className="post-button-dot" />}
    </button>
  );
}

interface PostDialogProps {
  publishing: ClipPublishing;
  /** The title shown for a clip position ("Clip {n}" when empty). */
  titleOf: (clipIndex: number) => string;
}

export function PostToPlatformDialog({ publishing, titleOf }: PostDialogProps) {
  const { target, posting, status, error, connections } = publishing;
  if (!target) return null;
  const { clipIndex, platform } = target;
  const name = platformName(platform);
  const tint = PLATFORMS[platform]?.tint;
  const connection = connections[platform];
  const link = publishing.linkFor(clipIndex, platform);
  const running = posting !== null && posting.clipIndex === clipIndex && posting.platform === platform;
  // A post whose dialog was cancelled may still be uploading: no second post of it until that call answered.
  const blocked = publishing.isPosting(clipIndex, platform);
  const clipTitle = titleOf(clipIndex) || `Clip ${clipIndex + 1}`;

  const cancel = () => {
    if (running) publishing.cancelPost();
    else publishing.closePost();
  };

  return (
    <Modal
      open
      onClose={cancel}
      busy={running}
      closeOnBackdrop
      labelledBy="post-dialog-title"
      className="post-dialog"
      portal
    >
      <div className="post-dialog-head">
        <PlatformIcon platform={platform} size={24} />
        <div>
          <h2 id="post-dialog-title">Post to {name}</h2>
          <p>{clipTitle}</p>
        </div>
        <button
          type="button"
          className="post-dialog-close"
          title="Close"
          aria-label="Close"
          disabled={running}
          onClick={publishing.closePost}
        >
          <X size={18} />
        </button>
      </div>
      {connection?.connected ? (
        link ? (
          <div className="post-box is-posted">
            <span>Posted to {name}</span>
            <button type="button" className="post-link" onClick={() => void openUrl(link).catch(() => {})}>
              View on {name}
            </button>
          </div>
        ) : (
          <>
            <p className="post-dialog-text">
              We'll bake captions and the trim into a final MP4, then upload it to {name} as{" "}
              <strong style={{ color: tint }}>@{connection.handle}</strong>.
            </p>
            {running && status && (
              <div className="post-dialog-status" role="status" aria-live="polite">
                <SpinnerGap size={14} className="ship-spin" /> {status}
              </div>
            )}
          </>
        )
      ) : (
        <div className="post-box is-warning">
          {name} isn't connected yet. Open Settings → Social Accounts to connect first.
        </div>
      )}
      {error && (
        <div className="post-box is-error" role="alert">
          {error}
        </div>
      )}
      <div className="post-dialog-foot">
        <button type="button" className="btn-secondary" onClick={cancel}>
          Cancel
        </button>
        {connection?.connected ? (
          <button
            type="button"
            className="btn-primary"
            data-autofocus
            disabled={running || blocked}
            onClick={() => void publishing.post()}
          >
            {running || blocked ? (
              <>
                <SpinnerGap size={14} className="ship-spin" /> Posting…
              </>
            ) : link ? (
              `Repost to ${name}`
            ) : (
              `Post to ${name}`
            )}
          </button>
        ) : (
          <button
            type="button"
            className="btn-primary"
            data-autofocus
            onClick={() => {
              dispatchWindowEvent(WindowEvent.openSettings);
              publishing.closePost();
            }}
          >
            Open Settings
          </button>
        )}
      </div>
    </Modal>
  );
}
