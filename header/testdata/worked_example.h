/*\
|*| MOLV sound bank extractor
|*|
|*| Banks                   1
|*| Instruments             1
|*| Sounds                  1
|*| Reused References       0
|*| Struct Count            9
|*| Wavs                    1
\*/

ALBankFile File = { // Offset: 0x0B2C40
  'B1', // revision
           1, // bankCount
  { // banks
        Bank, },
};

ALBank Bank = { // Offset: 0x0B2C50
           1, // instCount
           0, // flags
           0, // pad
        5622, // sampleRate
        NULL, // percussion
  { // insts
      Inst00, },
};

ALInstrument Inst00 = { // Offset: 0x0B2C60
          7F, // volume
          40, // pan
           5, // priority
           0, // flags
           0, // tremType
           0, // tremRate
           0, // tremDepth
           0, // tremDelay
           0, // vibType
           0, // vibRate
           0, // vibDepth
           0, // vibDelay
          C8, // bendRange
           1, // soundCount
  { // sounds
   Sound0000, },
};

ALSound Sound0000 = { // Offset: 0x0B2C80
    Envp0000, // envelope
    Keym0000, // keyMap
    Wave0000, // wavetable
          40, // samplePan
          7F, // sampleVolume
           0, // flags
};

ALEnvelope Envp0000 = { // Offset: 0x0B2C90
           0, // attackTime
       30D40, // releaseTime
          7F, // attackVolume
          7F, // decayVolume
};

ALKeyMap Keym0000 = { // Offset: 0x0B2CA0
           0, // velocityMin
          7F, // velocityMax
           0, // keyMin
          7F, // keyMax
          3C, // keyBase
    FFFFFFFD, // detune
};

ALWaveTable Wave0000 = { // Offset: 0x0B2CB0
        4F00, // base
        1B00, // len
           0, // type
           0, // flags
  { // union
    Loop0000, // waveInfo.adpcmWave.loop
    Book0000, // waveInfo.adpcmWave.book
},
};

ALADPCMloop Loop0000 = { // Offset: 0x0B2CD0
        1000, // start
        3000, // end
    FFFFFFFF, // count
};

ALADPCMBook Book0000 = { // Offset: 0x0B2D00
           2, // order
           2, // npredictors
  { // Predictors
  -1380, -1702, -1771, -1617, -1303,  -902,  -490,  -122, 
  +2468, +2877, +2931, +2682, +2209, +1609,  +977,  +400, 
     +0,    +5,   -17,  +388, +1024, -2048, +32767, -32768, 
  +2048,    +1,    +0,    -1,  +100,  -100,    +9,   +12, },
};

