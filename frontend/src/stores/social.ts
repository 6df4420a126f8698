// Other instances heard on the local network, and the arithmetic of the strip that would line them
// up beside the pet. Nothing fills the store yet, so the strip is empty and its widths are 0.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { isMovement } from '../model/workflow/freshness';

// What the core's "social-peer-update" event carries.
export interface SocialPeer {
  peerId: string;
  nickname: string;
  dailySteps: number;
  activityScore: number;
  movementState: string;
  petSkin: string;
  isOnline: boolean;
}

export interface PeerRecord extends SocialPeer {
  lastSeen: number;
}

const NICKNAME_MAX_CHARS = 20;

export const useSocialStore = defineStore('social', () => {
  const peers = ref(new Map<string, PeerRecord>());
  const isConnected = ref(false);

  const onlinePeers = computed(() => [...peers.value.values()].filter((p) => p.isOnline));
  const leaderboard = computed(() => [...onlinePeers.value].sort((a, b) => b.dailySteps - a.dailySteps));

  function updatePeer(peer: SocialPeer): void {
    const copy = { ...peer };
    if (!isMovement(copy.movementState)) copy.movementState = 'idle';
    // Whole characters, so a cut never splits a surrogate pair.
    copy.nickname = typeof copy.nickname === 'string' ? Array.from(copy.nickname).slice(0, NICKNAME_MAX_CHARS).join('') : '';
    if (copy.isOnline) peers.value.set(copy.peerId, { ...copy, lastSeen: Date.now() });
    else peers.value.delete(copy.peerId);
  }

  function clearAll(): void {
    peers.value.clear();
    isConnected.value = false;
  }

  return { peers, isConnected, onlinePeers, leaderboard, updatePeer, clearAll };
});

export interface StripEntry<P> {
  peer: P;
  stepDelta: number;
  scale: number;
}

export interface OverflowGroup<P> {
  count: number;
  peers: P[];
}

export interface PeerStrip<P> {
  visibleAhead: StripEntry<P>[];
  visibleBehind: StripEntry<P>[];
  overflowAhead: OverflowGroup<P> | null;
  overflowBehind: OverflowGroup<P> | null;
  hasPeers: boolean;
  aheadWidth: number;
  behindWidth: number;
}

const MAX_SHOWN = 5;
const AVATAR_PX = 48;
const GAP_PX = 2;
const OVERFLOW_PX = 38;

function entries<P extends { dailySteps: number }>(side: P[], shown: number, delta: (p: P) => number): StripEntry<P>[] {
  return side.slice(0, shown).map((peer, i) => ({
    peer,
    stepDelta: delta(peer),
    // The nearest peer is the largest.
    scale: shown === 1 ? 0.5 : 0.5 - (i / (shown - 1)) * 0.15,
  }));
}

function overflow<P>(side: P[], shown: number): OverflowGroup<P> | null {
  const rest = side.slice(shown);
  return rest.length > 0 ? { count: rest.length, peers: rest } : null;
}

export function sideWidth(shown: StripEntry<unknown>[], more: OverflowGroup<unknown> | null): number {
  if (shown.length === 0 && more === null) return 0;
  let width = shown.reduce((sum, e) => sum + Math.floor(AVATAR_PX * e.scale + 0.5), 0);
  if (shown.length > 1) width += GAP_PX * (shown.length - 1);
  if (more) width += (shown.length > 0 ? GAP_PX : 0) + OVERFLOW_PX;
  return width;
}

// Online peers on both sides of the pet: ahead have more steps than `ownSteps`, behind as many or
// fewer; each side starts with the peer nearest to the pet. At most five are shown in all, shared
// by the sides' sizes.
export function buildPeerStrip<P extends { dailySteps: number }>(online: P[], ownSteps: number): PeerStrip<P> {
  const ahead = online.filter((p) => p.dailySteps > ownSteps).sort((x, y) => x.dailySteps - y.dailySteps);
  const behind = online.filter((p) => p.dailySteps <= ownSteps).sort((x, y) => y.dailySteps - x.dailySteps);
  const a = ahead.length;
  const b = behind.length;
  let aheadShown = a;
  let behindShown = b;
  if (a + b > MAX_SHOWN) {
    aheadShown = Math.min(a, Math.ceil((MAX_SHOWN * a) / (a + b)));
    behindShown = Math.min(b, MAX_SHOWN - aheadShown);
  }
  const visibleAhead = entries(ahead, aheadShown, (p) => p.dailySteps - ownSteps);
  const visibleBehind = entries(behind, behindShown, (p) => ownSteps - p.dailySteps);
  const overflowAhead = overflow(ahead, aheadShown);
  const overflowBehind = overflow(behind, behindShown);
  return {
    visibleAhead,
    visibleBehind,
    overflowAhead,
    overflowBehind,
    hasPeers: online.length > 0,
    aheadWidth: sideWidth(visibleAhead, overflowAhead),
    behindWidth: sideWidth(visibleBehind, overflowBehind),
  };
}
