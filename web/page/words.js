// The frame in English and Japanese; the console's own texts (from the
// module) stay as tavrel prints them, explained in the frame's language.
import { state } from "./state.js";

export const words = {
  en: {
    switchTo: "日本語", switchLabel: "表示を日本語にする",
    intro: "Lists the music of an FL4.0 sound archive, plays it and saves it as WAV files, on this computer: nothing is sent anywhere.",
    choose: "Choose an archive…", drop: "or drop it on the page", cancel: "Cancel",
    actions: "Actions", player: "Player",
    saveFolder: "Save all into a folder…", saveZip: "Save all as zip",
    replaceTracks: "Replace tracks with WAV files…", saveArchive: "Save archive",
    name: "Name", offset: "Offset", size: "Size", result: "Result", actionsHead: "Actions",
    caption: (file) => `Entries of ${file}`,
    play: "▶ Play", pause: "❚❚ Pause", save: "Save", replace: "Replace…", putBack: "Put back",
    playLabel: (n) => `Play ${n}`, pauseLabel: (n) => `Pause ${n}`, saveLabel: (n) => `Save ${n}`,
    replaceLabel: (n) => `Replace ${n} with a WAV file`, putBackLabel: (n) => `Put back the original ${n}`,
    playButton: "Play", pauseButton: "Pause", position: "Position",
    positionText: (at, of) => `${at} of ${of}`,
    sound: (ch, rate, length) => `${ch} ch, ${rate} Hz, ${length}`,
    noMemory: "Not enough memory to read this entry.",
    tooLong: "a part of its name is longer than 255 bytes, which no common file system takes: left out of saves",
    outside: "the name points outside the folder",
    leavesFolder: "on Windows this name leads outside the folder (.., a drive or a network path): left out of saves",
    deviceName: "on Windows this name is a device (CON, NUL, COM1…), not a file: left out of saves",
    listing: (n, of) => `Listing: ${n} of ${of} entries`,
    decoding: (n, percent) => (percent === null ? `Decoding ${n}…` : `Decoding ${n}: ${percent}%`),
    zipping: (n, of) => `Making the zip file: ${n} of ${of} files`,
    folderSaving: (n, of) => `Saving into the folder: ${n} of ${of} files`,
    encoding: (n, of) => `Encoding: ${n} of ${of} tracks`,
    rebuilding: "Writing the archive…",
    cancelled: "Cancelled.",
    zipSaved: (n, name) => `${n} WAV files saved in ${name}.`,
    folderSaved: (n) => `${n} WAV files saved.`,
    archiveSaved: (name) => `The archive was saved as ${name}.`,
    zipMemory: (gib) => `This zip file holds ${gib} GiB, which this browser keeps in memory until it is saved. Make it?`,
    notPlayable: (n, ch, rate) => `${n} cannot be played here: ${ch} channels at ${rate} Hz.`,
    notPlayed: (why) => `Not played: ${why}`,
    notSaved: (why) => `Not saved: ${why}`,
    noFolder: (why) => `No folder: ${why}`,
    zipFailed: (why) => `The zip file could not be made: ${why}`,
    archiveFailed: (why) => `The archive could not be written: ${why}`,
    unreadable: (why) => `The archive could not be read: ${why}.`,
    workerFailed: (why) => `the page's worker stopped (${why})`,
    encodingFile: (f) => `Encoding ${f}…`,
    replacedBy: (f) => `Replaced by ${f}`,
    cannotEncode: (f) => `${f}: cannot be encoded`,
    legend: {
      files: "tavrel's first line: the archive and how many entries its header lists.",
      cannotDecode: "tavrel cannot decode this entry: it is no sound tavrel knows, or it is damaged.",
      cannotWrite: "tavrel decodes this entry but cannot write its WAV file under this name.",
      finished: "tavrel's last line: every entry was read.",
      notFl4: "The file is not an FL4.0 archive.",
      noFiles: "The archive's header lists no entries.",
      badFooter: "The archive's footer size is not the one an FL4.0 archive has.",
      cannotOpen: "The file cannot be read.",
    },
  },
  ja: {
    switchTo: "English", switchLabel: "Show the page in English",
    intro: "FL4.0 サウンドアーカイブの曲を一覧し、再生し、WAV ファイルとして保存します。すべてこのコンピューターの中で行い、何も送信しません。",
    choose: "アーカイブを選ぶ…", drop: "またはページにドロップ", cancel: "中止",
    actions: "操作", player: "プレーヤー",
    saveFolder: "すべてフォルダーに保存…", saveZip: "すべて zip で保存",
    replaceTracks: "曲を WAV ファイルで差し替える…", saveArchive: "アーカイブを保存",
    name: "名前", offset: "オフセット", size: "サイズ", result: "結果", actionsHead: "操作",
    caption: (file) => `${file} のエントリー`,
    play: "▶ 再生", pause: "❚❚ 一時停止", save: "保存", replace: "差し替え…", putBack: "元に戻す",
    playLabel: (n) => `${n} を再生`, pauseLabel: (n) => `${n} を一時停止`, saveLabel: (n) => `${n} を保存`,
    replaceLabel: (n) => `${n} を WAV ファイルで差し替え`, putBackLabel: (n) => `${n} を元に戻す`,
    playButton: "再生", pauseButton: "一時停止", position: "再生位置",
    positionText: (at, of) => `${of} 中 ${at}`,
    sound: (ch, rate, length) => `${ch} ch、${rate} Hz、${length}`,
    noMemory: "メモリーが足りず、このエントリーを読めません。",
    tooLong: "名前の一部が 255 バイトを超え、一般的なファイルシステムでは作れません。保存から除きます",
    outside: "名前がフォルダーの外を指しています",
    leavesFolder: "Windows ではこの名前はフォルダーの外（..、ドライブ、ネットワークパス）を指します。保存から除きます",
    deviceName: "Windows ではこの名前はデバイス（CON、NUL、COM1 など）でファイルになりません。保存から除きます",
    listing: (n, of) => `一覧中: ${of} 件中 ${n} 件`,
    decoding: (n, percent) => (percent === null ? `${n} をデコード中…` : `${n} をデコード中: ${percent}%`),
    zipping: (n, of) => `zip ファイルを作成中: ${of} 件中 ${n} 件`,
    folderSaving: (n, of) => `フォルダーに保存中: ${of} 件中 ${n} 件`,
    encoding: (n, of) => `エンコード中: ${of} 曲中 ${n} 曲`,
    rebuilding: "アーカイブを書き出し中…",
    cancelled: "中止しました。",
    zipSaved: (n, name) => `${n} 個の WAV ファイルを ${name} に保存しました。`,
    folderSaved: (n) => `${n} 個の WAV ファイルを保存しました。`,
    archiveSaved: (name) => `アーカイブを ${name} として保存しました。`,
    zipMemory: (gib) => `この zip ファイルは ${gib} GiB あり、保存するまでブラウザーのメモリーに置かれます。作成しますか?`,
    notPlayable: (n, ch, rate) => `${n} はここでは再生できません: ${ch} チャンネル、${rate} Hz。`,
    notPlayed: (why) => `再生できません: ${why}`,
    notSaved: (why) => `保存できません: ${why}`,
    noFolder: (why) => `フォルダーがありません: ${why}`,
    zipFailed: (why) => `zip ファイルを作れません: ${why}`,
    archiveFailed: (why) => `アーカイブを書き出せません: ${why}`,
    unreadable: (why) => `アーカイブを読めません: ${why}。`,
    workerFailed: (why) => `ページのワーカーが止まりました（${why}）`,
    encodingFile: (f) => `${f} をエンコード中…`,
    replacedBy: (f) => `${f} で差し替え`,
    cannotEncode: (f) => `${f}: エンコードできません`,
    legend: {
      files: "tavrel の最初の行: アーカイブと、ヘッダーにあるエントリーの数。",
      cannotDecode: "tavrel はこのエントリーをデコードできません。tavrel の知らない音か、壊れています。",
      cannotWrite: "tavrel はこのエントリーをデコードできますが、この名前の WAV ファイルを書けません。",
      finished: "tavrel の最後の行: すべてのエントリーを読みました。",
      notFl4: "このファイルは FL4.0 アーカイブではありません。",
      noFiles: "アーカイブのヘッダーにエントリーがありません。",
      badFooter: "フッターの大きさが FL4.0 アーカイブのものではありません。",
      cannotOpen: "このファイルを読めません。",
    },
  },
};

export function preferredLanguage() {
  try {
    const saved = localStorage.getItem("tavrel.language");
    if (saved in words) return saved;
  } catch {
    // No storage (a private window, a file:// page in some browsers).
  }
  const order = (navigator.languages ?? [navigator.language]).map((l) => String(l).toLowerCase());
  const ja = order.findIndex((l) => l.startsWith("ja"));
  const en = order.findIndex((l) => l.startsWith("en"));
  return ja >= 0 && (en < 0 || ja < en) ? "ja" : "en";
}

export const t = (key, ...args) => {
  const w = words[state.language][key];
  return typeof w === "function" ? w(...args) : w;
};
