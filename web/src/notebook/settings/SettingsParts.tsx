// Building blocks of the settings view.
import { useState, type ReactNode } from "react";

export function SettingsSectionLabel({ children, spaced }: { children: ReactNode; spaced?: boolean }) {
  return <div className={spaced ? "st-section st-section-spaced" : "st-section"}>{children}</div>;
}

export function SettingsCard({ children }: { children: ReactNode }) {
  return <div className="st-card">{children}</div>;
}

export function SettingsRow(props: {
  label: ReactNode;
  sub?: ReactNode;
  aside?: ReactNode;
  vertical?: boolean;
  last?: boolean;
  children?: ReactNode;
}) {
  const cls = ["st-row", props.vertical ? "st-row-vertical" : "", props.last ? "st-row-last" : ""].filter(Boolean).join(" ");
  return (
    <div className={cls}>
      <div className="st-row-text">
        <div className="st-row-head">
          <span className="st-row-label">{props.label}</span>
          {props.aside}
        </div>
        {props.sub !== undefined && <div className="st-row-sub">{props.sub}</div>}
      </div>
      <div className="st-row-control">{props.children}</div>
    </div>
  );
}

export function ShortcutRow(props: { label: string; sub: string; children: ReactNode }) {
  return (
    <div className="st-shortcut-row">
      <div className="st-row-text">
        <div className="st-row-label">{props.label}</div>
        <div className="st-row-sub">{props.sub}</div>
      </div>
      <div className="st-row-control">{props.children}</div>
    </div>
  );
}

export function ToggleSwitch(props: { on: boolean; label: string; onToggle: () => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.on}
      aria-label={props.label}
      className={props.on ? "st-toggle on" : "st-toggle"}
      onClick={props.onToggle}
    >
      <span className="st-toggle-knob" />
    </button>
  );
}

export function MaskedKeyInput(props: { value: string; placeholder: string; label: string; onChange: (v: string) => void }) {
  const [shown, setShown] = useState(false);
  return (
    <div className="st-key">
      <input
        className="st-key-input"
        type={shown ? "text" : "password"}
        value={props.value}
        placeholder={props.placeholder}
        aria-label={props.label}
        spellCheck={false}
        autoComplete="off"
        onChange={(e) => props.onChange(e.target.value)}
      />
      <button type="button" className="st-key-show" onClick={() => setShown((s) => !s)}>
        {shown ? "hide" : "show"}
      </button>
    </div>
  );
}

export interface PickerEntry {
  value: string;
  label: string;
}

export function ModelPicker(props: {
  entries: PickerEntry[];
  listEmpty: boolean;
  loading: boolean;
  current: string;
  search: string;
  placeholder: string;
  onSearch: (text: string) => void;
  onPick: (value: string) => void;
}) {
  let body: ReactNode;
  if (props.loading) body = <div className="st-picker-note">Loading models…</div>;
  else if (props.entries.length === 0)
    body = <div className="st-picker-note">{props.listEmpty ? "Enter a valid API key to load models" : "No models found"}</div>;
  else
    body = props.entries.map((e) => {
      const on = e.value === props.current;
      return (
        <button
          type="button"
          key={e.value}
          className={on ? "st-picker-item on" : "st-picker-item"}
          title={e.label}
          onClick={() => props.onPick(e.value)}
        >
          <span className="st-picker-label">{e.label}</span>
          {on && <CheckIcon />}
        </button>
      );
    });
  return (
    <div className="st-picker">
      <input
        className="st-picker-search"
        value={props.search}
        placeholder={props.placeholder}
        aria-label={props.placeholder}
        onChange={(e) => props.onSearch(e.target.value)}
      />
      <div className="st-picker-list">{body}</div>
    </div>
  );
}

export function ProviderSegmentButton(props: { label: string; on: boolean; onClick: () => void }) {
  return (
    <button type="button" className={props.on ? "st-seg on" : "st-seg"} aria-pressed={props.on} onClick={props.onClick}>
      {props.label}
    </button>
  );
}

export function ThemeOptionCard(props: { label: string; swatch: "dark" | "light"; on: boolean; onClick: () => void }) {
  return (
    <button type="button" className={props.on ? "st-theme on" : "st-theme"} aria-pressed={props.on} onClick={props.onClick}>
      <span className={`st-swatch st-swatch-${props.swatch}`} />
      <span>{props.label}</span>
    </button>
  );
}

function Svg({ children, size = 13 }: { children: ReactNode; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.3"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden
    >
      {children}
    </svg>
  );
}

export function CheckIcon() {
  return (
    <Svg size={12}>
      <path d="M3.5 8.5l3 3 6-7" />
    </Svg>
  );
}

export const TabIcons = {
  shortcuts: () => (
    <Svg>
      <rect x="1.5" y="4" width="13" height="8.5" rx="1.5" />
      <path d="M4 6.5h.01M6.5 6.5h.01M9 6.5h.01M11.5 6.5h.01M5 10h6" />
    </Svg>
  ),
  api: () => (
    <Svg>
      <circle cx="5" cy="10.5" r="3" />
      <path d="M7.2 8.3L13.5 2M11 4.5l1.8 1.8M9.5 6l1.2 1.2" />
    </Svg>
  ),
  subjects: () => (
    <Svg>
      <path d="M2.5 3.5C4 3 6 3 8 4.2c2-1.2 4-1.2 5.5-.7v9c-1.5-.5-3.5-.5-5.5.7-2-1.2-4-1.2-5.5-.7z" />
      <path d="M8 4.2v9" />
    </Svg>
  ),
  appearance: () => (
    <Svg>
      <path d="M1.5 8S4 3.5 8 3.5 14.5 8 14.5 8 12 12.5 8 12.5 1.5 8 1.5 8z" />
      <circle cx="8" cy="8" r="2" />
    </Svg>
  ),
  privacy: () => (
    <Svg>
      <path d="M8 1.5l5.5 2v4c0 3.3-2.3 5.8-5.5 7-3.2-1.2-5.5-3.7-5.5-7v-4z" />
    </Svg>
  ),
  about: () => (
    <Svg>
      <circle cx="8" cy="8" r="6.5" />
      <path d="M8 7.2v4M8 4.8h.01" />
    </Svg>
  ),
};

export function BackIcon() {
  return (
    <Svg size={14}>
      <path d="M10 3L5 8l5 5" />
    </Svg>
  );
}
