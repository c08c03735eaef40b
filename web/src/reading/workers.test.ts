// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { pdfBytes, pdfMemory, WorkerPool, workersFor, type PoolLimits } from "./workers";

afterEach(() => vi.useRealTimers());

const MB = 1024 * 1024;

function pool(limits: Partial<PoolLimits> = {}) {
  let made = 0;
  const ended: number[] = [];
  const workers = new WorkerPool<number>(
    () => ++made,
    (worker) => ended.push(worker),
    { workers: 4, bytes: 200 * MB, workerBytes: 20 * MB, idleMs: 1000, ...limits },
  );
  return { workers, ended, made: () => made };
}

describe("the PDF workers", () => {
  it("are made only when a PDF needs one, one a PDF while there are cores, then shared", () => {
    const { workers, made } = pool({ workers: 2 });
    const rooms = [workers.room(MB)!, workers.room(MB)!, workers.room(MB)!];
    expect(made()).toBe(0);
    expect(rooms.map((r) => r.worker)).toEqual([1, 2, rooms[2]!.worker]);
    expect(workers.workers).toBe(2);
    expect(workers.open).toBe(3);
  });

  it("hand a new PDF to the worker holding least", () => {
    const { workers } = pool({ workers: 2 });
    const big = workers.room(20 * MB)!;
    const small = workers.room(MB)!;
    expect([big.worker, small.worker]).toEqual([1, 2]);
    expect(workers.room(MB)!.worker).toBe(small.worker);
  });

  it("open PDFs while they fit the memory, counting each worker's own share", () => {
    // 200 MB: a worker (20) and a PDF of 30 MB (4 + 2 × 30) twice fill 168; a
    // third on a third worker would need 84 more, on one of the two 64.
    const { workers } = pool();
    const [a, b] = [workers.room(30 * MB)!, workers.room(30 * MB)!];
    expect(workers.used).toBe(2 * (20 * MB + pdfBytes(30 * MB)));
    expect(workers.room(30 * MB)).toBeNull();
    const small = workers.room(5 * MB)!;
    expect(small.bytes).toBe(pdfBytes(5 * MB));
    expect([a.worker, b.worker, small.worker]).toEqual([1, 2, 1]);
  });

  it("give a long PDF's copies other workers than those it is open on, while memory allows", () => {
    const { workers } = pool({ workers: 3 });
    const first = workers.room(MB)!;
    const busy = workers.room(10 * MB)!;
    const third = workers.room(5 * MB)!;
    // Every worker holds a PDF: the copy goes beside the one holding least.
    const copy = workers.spareRoom(MB, [first.worker])!;
    expect(copy.worker).toBe(third.worker);
    expect(workers.spareRoom(MB, [first.worker, busy.worker, third.worker])).toBeNull();
    expect(workers.spareRoom(500 * MB, [first.worker])).toBeNull();
  });

  it("always open one PDF, however large, and nothing beside it", () => {
    const { workers } = pool();
    const huge = workers.room(500 * MB)!;
    expect(huge).not.toBeNull();
    expect(workers.room(1)).toBeNull();
    huge.release();
    huge.release();
    expect(workers.open).toBe(0);
    expect(workers.room(MB)).not.toBeNull();
  });

  it("end a worker that held no PDF for a while, and reuse one that is idle until then", () => {
    vi.useFakeTimers();
    const { workers, ended } = pool();
    const first = workers.room(MB)!;
    const worker = first.worker;
    first.release();
    vi.advanceTimersByTime(500);
    const again = workers.room(MB)!;
    expect(again.worker).toBe(worker);
    again.release();
    vi.advanceTimersByTime(999);
    expect(ended).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(ended).toEqual([worker]);
    expect(workers.workers).toBe(0);
    expect(workers.used).toBe(0);
  });

  it.each<[number | undefined, number]>([
    [undefined, 96],
    [8, 96],
    [16, 128],
    [64, 256],
  ])("may use, with %s GB in the machine, %s MB", (gb, mb) => {
    expect(pdfMemory(gb)).toBe(mb * MB);
  });

  it.each<[number | undefined, number]>([
    [undefined, 1],
    [0, 1],
    [3.5, 3],
    [16, 16],
  ])("number one a core: %s cores give %s", (cores, count) => {
    expect(workersFor(cores)).toBe(count);
  });
});
