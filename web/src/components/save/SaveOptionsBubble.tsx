import "./SaveOptionsBubble.css";

export interface SaveOptionsBubbleProps {
  question: string;
  options?: readonly string[] | null;
  onChoose?: (option: string) => void;
}

// The save assistant's question with one button per option.
export function SaveOptionsBubble({ question, options, onChoose }: SaveOptionsBubbleProps) {
  return (
    <div className="save-options-row">
      <img className="save-bubble-icon" src="/Zelu_icon_new.png" alt="Zelu" width={28} height={28} />
      <div className="save-options-card">
        <div className="save-options-question">{question}</div>
        {options && options.length > 0 && (
          <div className="save-options-buttons">
            {options.map((option, index) => (
              <button key={`${index}:${option}`} type="button" className="save-option" onClick={() => onChoose?.(option)}>
                {option}
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
