// A list of fixed-height rows that draws only the rows in view (and a few
// more on each side), so twenty thousand documents scroll as smoothly as
// twenty. Arrow keys, Page keys, Home and End move through it; Enter opens
// and Space marks the row.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import "./VirtualList.css";

interface Props<T> {
  items: readonly T[];
  rowHeight: number;
  label: string;
  keyOf: (item: T) => string;
  row: (item: T, index: number, active: boolean) => ComponentChildren;
  onOpen?: (item: T, index: number) => void;
  onMark?: (item: T, index: number) => void;
  overscan?: number;
}

export function VirtualList<T>(props: Props<T>) {
  const { items, rowHeight } = props;
  const overscan = props.overscan ?? 8;
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(600);
  const [active, setActive] = useState(0);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setHeight(el.clientHeight || 600);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (active >= items.length) setActive(Math.max(0, items.length - 1));
  }, [items.length, active]);

  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(items.length, Math.ceil((scrollTop + height) / rowHeight) + overscan);

  const moveTo = (index: number) => {
    const next = Math.max(0, Math.min(items.length - 1, index));
    setActive(next);
    const el = box.current;
    if (!el) return;
    const top = next * rowHeight;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + rowHeight - el.clientHeight;
  };

  const onKey = (event: KeyboardEvent) => {
    const page = Math.max(1, Math.floor(height / rowHeight) - 1);
    const moves: Record<string, number> = {
      ArrowDown: active + 1,
      ArrowUp: active - 1,
      PageDown: active + page,
      PageUp: active - page,
      Home: 0,
      End: items.length - 1,
    };
    if (event.key in moves) {
      event.preventDefault();
      moveTo(moves[event.key]!);
    } else if (event.key === "Enter" && props.onOpen && items[active]) {
      event.preventDefault();
      props.onOpen(items[active]!, active);
    } else if (event.key === " " && props.onMark && items[active]) {
      event.preventDefault();
      props.onMark(items[active]!, active);
    }
  };

  const visible = [];
  for (let i = first; i < last; i++) {
    const item = items[i]!;
    visible.push(
      <div
        key={props.keyOf(item)}
        class={i === active ? "vrow active" : "vrow"}
        role="option"
        aria-selected={i === active}
        aria-posinset={i + 1}
        aria-setsize={items.length}
        id={`vrow-${props.keyOf(item)}`}
        style={{ transform: `translateY(${i * rowHeight}px)`, height: `${rowHeight}px` }}
        onMouseDown={() => setActive(i)}
        onDblClick={() => props.onOpen?.(item, i)}
      >
        {props.row(item, i, i === active)}
      </div>,
    );
  }
  const activeItem = items[active];

  return (
    <div
      class="vlist"
      ref={box}
      role="listbox"
      aria-label={props.label}
      tabIndex={0}
      aria-activedescendant={activeItem ? `vrow-${props.keyOf(activeItem)}` : undefined}
      onScroll={(e) => setScrollTop((e.currentTarget as HTMLDivElement).scrollTop)}
      onKeyDown={onKey}
    >
      <div class="vlist-space" style={{ height: `${items.length * rowHeight}px` }}>
        {visible}
      </div>
    </div>
  );
}
