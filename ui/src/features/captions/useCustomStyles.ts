// The user's own caption styles on the Style page: their list, read when the page opens and again after each
// change, and the actions on them (delete after asking, export to a file, import from one). A deleted style that
// was selected gives way to Karaoke; an imported one is selected.

import { useCallback, useEffect, useRef, useState } from "react";
import { ask, invokeCommand, openDialog, saveDialog } from "../../bridge";
import type { CustomTemplate } from "../../bridge/records";
import { STYLE_FILE_EXTENSION, STYLE_FILTER, customStyleId } from "./captionStyles";

export interface CustomStyles {
  customs: CustomTemplate[];
  /** Reads the list again; a failure keeps the list shown. */
  listCustoms: () => Promise<void>;
  remove: (template: CustomTemplate) => Promise<void>;
  exportStyle: (template: CustomTemplate) => Promise<void>;
  importStyle: () => Promise<void>;
}

export function useCustomStyles(selected: string, onSelect: (id: string) => void): CustomStyles {
  const [customs, setCustoms] = useState<CustomTemplate[]>([]);
  const latestSelected = useRef(selected);
  latestSelected.current = selected;

  const listCustoms = useCallback(async () => {
    try {
      setCustoms(await invokeCommand("list_custom_templates"));
    } catch (error) {
      console.error("[StyleSelect] could not list custom templates:", error);
    }
  }, []);

  useEffect(() => {
    void listCustoms();
  }, [listCustoms]);

  const remove = async (template: CustomTemplate) => {
    const yes = await ask(`Delete "${template.name}"? This can't be undone.`, {
      title: "Delete caption style",
      kind: "warning",
    }).catch(() => false);
    if (!yes) return;
    try {
      await invokeCommand("delete_custom_template", { slug: template.slug });
      if (latestSelected.current === customStyleId(template.slug)) onSelect("karaoke");
      await listCustoms();
    } catch (error) {
      console.error("[StyleSelect] delete failed:", error);
    }
  };

  const exportStyle = async (template: CustomTemplate) => {
    try {
      const destPath = await saveDialog({
        defaultPath: `${template.name}.${STYLE_FILE_EXTENSION}`,
        filters: [STYLE_FILTER],
      });
      if (!destPath) return;
      await invokeCommand("export_custom_template", { slug: template.slug, destPath });
    } catch (error) {
      console.error("[StyleSelect] export failed:", error);
    }
  };

  const importStyle = async () => {
    try {
      const srcPath = await openDialog({
        multiple: false,
        filters: [{ ...STYLE_FILTER, extensions: [STYLE_FILE_EXTENSION, "json"] }],
      });
      if (typeof srcPath !== "string" || !srcPath) return;
      const stored = await invokeCommand("import_custom_template", { srcPath });
      await listCustoms();
      onSelect(customStyleId(stored.slug));
    } catch (error) {
      console.error("[StyleSelect] import failed:", error);
    }
  };

  return { customs, listCustoms, remove, exportStyle, importStyle };
}
