export const NICKNAMES = {
  zh: ['奔跑的猫', '代码喵', '摸鱼侠', '键盘侠', '搬砖兔', '咖啡因', '通宵达旦', '逻辑怪', 'Bug猎人', '像素猫', '闪电鼠', '暴走蛙', '安静鱼', '冲刺鸟', '思考熊'],
  en: ['RunningCat', 'CodeKitty', 'SlackHero', 'KeyboardNinja', 'BrickBunny', 'CaffeineBot', 'NightOwl', 'LogicLord', 'BugHunter', 'PixelCat', 'FlashMouse', 'RageFrog', 'QuietFish', 'SprintBird', 'ThinkBear'],
} as const;
