// The toolbar of a surface that allows formatting (the note): "Turn into",
// the colour menu, bold to align, the selection media, the instruction box,
// "Add Media" and the submit button.
import { forwardRef } from "react";
import { BACKGROUNDS, TEXT_COLOURS } from "./colour";
import { MediaThumbs, ToolbarMediaMenu } from "./MediaMenu";
import type { Anchor } from "./placement";
import { InstructionBox, Processing, SubmitButton, type InstructionBoxProps } from "./SelectionPanels";

export type ToolbarMenu = "block" | "colour" | "media" | null;
export type BlockType = "P" | "H1" | "H2" | "H3" | "ul" | "ol";

const BLOCKS: Array<[string, BlockType, string]> = [
  ["Text", "P", "T"],
  ["Heading 1", "H1", "H1"],
  ["Heading 2", "H2", "H2"],
  ["Heading 3", "H3", "H3"],
];

const FORMATS: Array<[string, string, JSX.Element]> = [
  ["Bold (Ctrl+B)", "bold", <b key="b">B</b>],
  ["Italic (Ctrl+I)", "italic", <i key="i">I</i>],
  ["Underline (Ctrl+U)", "underline", <u key="u">U</u>],
  ["Strikethrough", "strikeThrough", <s key="s">S</s>],
  ["Align Left", "justifyLeft", <span key="l">⇤</span>],
  ["Align Center", "justifyCenter", <span key="c">≡</span>],
  ["Align Right", "justifyRight", <span key="r">⇥</span>],
];

export interface FullToolbarProps {
  anchor: Anchor;
  processing: boolean;
  hasKey: boolean;
  menu: ToolbarMenu;
  setMenu: (menu: ToolbarMenu) => void;
  applyFormat: (command: string, value?: string) => void;
  applyBlockType: (tag: BlockType) => void;
  media: string[];
  onRemoveMedia: (index: number) => void;
  onScreenshot: () => void;
  onUpload: (file: File) => void;
  box: Omit<InstructionBoxProps, "grow" | "onFocus">;
}

export const FullToolbar = forwardRef<HTMLTextAreaElement, FullToolbarProps>(function FullToolbar(props, ref) {
  const { anchor, menu, setMenu, applyFormat, applyBlockType } = props;
  const above = anchor.bottom !== undefined;
  return (
    <div
      className="ai-sel-toolbar"
      style={{ left: anchor.left, top: anchor.top, bottom: anchor.bottom }}
      onMouseDown={(e) => {
        const t = e.target as Element;
        if (!t.closest(".ai-dropdown, .ai-block-menu, .ai-media")) setMenu(null);
      }}
    >
      {props.processing ? (
        <Processing />
      ) : (
        <>
          <div className="ai-format-row" onMouseDown={(e) => e.preventDefault()}>
            <div className="ai-block-menu-wrap">
              <button type="button" className="ai-fmt-btn ai-turn-into" onClick={() => setMenu(menu === "block" ? null : "block")}>
                Turn into <span className="ai-chevron">▾</span>
              </button>
              {menu === "block" && (
                <div className={above ? "ai-block-menu above" : "ai-block-menu"}>
                  {BLOCKS.map(([label, tag, icon]) => (
                    <button type="button" key={tag} onClick={() => applyBlockType(tag)}>
                      <b className="ai-block-icon">{icon}</b> {label}
                    </button>
                  ))}
                  <div className="ai-menu-sep" />
                  <button type="button" onClick={() => applyBlockType("ul")}>
                    <span className="ai-block-icon">•</span> Bulleted List
                  </button>
                  <button type="button" onClick={() => applyBlockType("ol")}>
                    <span className="ai-block-icon">1.</span> Numbered List
                  </button>
                </div>
              )}
            </div>
            <div className="ai-block-menu-wrap">
              <button type="button" className="ai-fmt-btn" title="Text color" onClick={() => setMenu(menu === "colour" ? null : "colour")}>
                <b className="ai-colour-a">A</b>
              </button>
              {menu === "colour" && (
                <div className={above ? "ai-dropdown ai-colour-menu above" : "ai-dropdown ai-colour-menu"}>
                  <div className="ai-menu-title">Text Color</div>
                  <div className="ai-colour-grid">
                    {TEXT_COLOURS.map(([label, value, shown]) => (
                      <button type="button" key={label} title={label} onClick={() => applyFormat("foreColor", value)}>
                        <b style={{ color: shown ?? value }}>A</b>
                      </button>
                    ))}
                  </div>
                  <div className="ai-menu-title">Background</div>
                  <div className="ai-colour-grid">
                    {BACKGROUNDS.map(([label, value]) => (
                      <button type="button" key={label} title={label} onClick={() => applyFormat("hiliteColor", value)}>
                        <span className="ai-swatch" style={{ background: value }} />
                      </button>
                    ))}
                  </div>
                </div>
              )}
            </div>
            {FORMATS.map(([title, cmd, icon]) => (
              <button type="button" key={cmd} className="ai-fmt-btn" title={title} onClick={() => applyFormat(cmd)}>
                {icon}
              </button>
            ))}
          </div>
          <MediaThumbs media={props.media} onRemove={props.onRemoveMedia} />
          <InstructionBox ref={ref} grow onFocus={() => setMenu(null)} {...props.box} />
          <div className="ai-bottom-row">
            <ToolbarMediaMenu
              open={menu === "media"}
              onToggle={() => setMenu(menu === "media" ? null : "media")}
              onScreenshot={props.onScreenshot}
              onUpload={props.onUpload}
            />
            <SubmitButton disabled={!props.hasKey} onClick={props.box.onSubmit} />
          </div>
        </>
      )}
    </div>
  );
});
