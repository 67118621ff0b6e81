export function IdleView() {
  return (
    <div className="popup-idle">
      <img src="/Zelu_icon_new.png" alt="Zelu" width={32} height={32} draggable={false} />
      <div className="popup-idle-ready">Zelu is ready</div>
      <div className="popup-idle-hint">Esc to hide</div>
    </div>
  );
}
