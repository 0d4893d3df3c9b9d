; A normal-game stage for the portal labels and HUD faces in the real
; program: mode 1 with the HUD's layout (BG3 text at $4C00 with characters at
; $5000, the two fixed heads in BG2's lower map, sprites at $6000), two gate
; objects with their sprites, the stage's object list and scripts in banks
; $C6/$C7 (mode 40: portals to modes 29 and 104 with sub-number 2), the HUD
; faces' sites with their expected bytes, and work RAM for a settled stage
; with both seats' faces live and seat 0 down. Then it waits for NMIs.
.include "tests/game/support/programs/plugin_rom.inc"

rom_start
        place $C0193A
        .byte $80, $02, $80, $00    ; the video-memory-full exit
        place $C08000
reset:
        sei
        clc
        xce
        rep #$10
        sep #$20
        .a8
        .i16
        ldx #$1FFF
        txs
        lda #$80
        sta $2100                   ; forced blank while VRAM is written
        lda #$09
        sta $2105                   ; mode 1, BG3's priority tiles in front (the HUD's setting)
        lda #$03
        sta $2101                   ; sprites at $6000
        lda #$30
        sta $2107                   ; BG1 map at $3000
        lda #$3A
        sta $2108                   ; BG2 map at $3800, 32 x 64
        lda #$4C
        sta $2109                   ; BG3 map at $4C00
        stz $210B                   ; BG1 and BG2 characters at 0
        lda #$05
        sta $210C                   ; BG3 characters at $5000
        lda #$FF
        sta $2110                   ; BG2 down 256 lines: the heads on top
        stz $2110
        lda #$17
        sta $212C                   ; BG1, BG2, BG3 and sprites
        lda #$80
        sta $2115                   ; VRAM steps after the high byte
        ldy #0
vram_next:
        ldx .loword(vram_table),y
        cpx #$FFFF
        beq vram_done
        stx $2116
        ldx .loword(vram_table+2),y
        iny
        iny
        iny
        iny
vram_word:
        lda .loword(vram_table),y
        sta $2118
        lda .loword(vram_table+1),y
        sta $2119
        iny
        iny
        dex
        bne vram_word
        bra vram_next
vram_done:
        ldy #0
cgram_next:
        lda .loword(cgram_table+1),y
        and .loword(cgram_table+2),y
        cmp #$FF
        beq cgram_done
        lda .loword(cgram_table),y
        sta $2121
        lda .loword(cgram_table+1),y
        sta $2122
        lda .loword(cgram_table+2),y
        sta $2122
        iny
        iny
        iny
        bra cgram_next
cgram_done:
        stz $2102
        stz $2103
        ldy #0
oam_next:
        lda .loword(oam_table),y
        sta $2104
        iny
        cpy #544
        bne oam_next
        ldy #0
wram_next:
        ldx .loword(wram_table),y
        cpx #$FFFF
        beq wram_done
        lda .loword(wram_table+2),y
        sta f:$7E0000,x
        iny
        iny
        iny
        bra wram_next
wram_done:
        lda #$0F
        sta $2100
        lda #$80
        sta $4200                   ; NMI on
main:
        wai
        bra main

nmi:
        pha
        lda $4210
        pla
        rti

vram_table:
        .word $3C03, 2
        .word $20EE, $20EF
        .word $3C23, 2
        .word $20F0, $20F1
        .word $3C43, 2
        .word $20F2, $20F3
        .word $3C14, 2
        .word $20F4, $20F5
        .word $3C34, 2
        .word $20F6, $20F7
        .word $3C54, 2
        .word $20F8, $20F9
        .word $0EE0, 16
        .word $00FF, $00FF, $00FF, $00FF, $7F80, $7F80, $7F80, $7F80
        .word $0080, $0080, $0080, $0080, $0080, $0080, $0080, $0080
        .word $0EF0, 16
        .word $00FF, $00FF, $00FF, $00FF, $FE01, $FE01, $FE01, $FE01
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0F00, 16
        .word $7F80, $7F80, $7F80, $7F80, $00FF, $00FF, $00FF, $00FF
        .word $00FF, $00FF, $00FF, $00FF, $0080, $0080, $0080, $0080
        .word $0F10, 16
        .word $FE01, $FE01, $FE01, $FE01, $00FF, $00FF, $00FF, $00FF
        .word $00FF, $00FF, $00FF, $00FF, $0001, $0001, $0001, $0001
        .word $0F20, 16
        .word $7F80, $7F80, $7F80, $7F80, $7F80, $7F80, $7F80, $7F80
        .word $0080, $0080, $0080, $0080, $00FF, $00FF, $00FF, $00FF
        .word $0F30, 16
        .word $FE01, $FE01, $FE01, $FE01, $FE01, $FE01, $FE01, $FE01
        .word $0001, $0001, $0001, $0001, $00FF, $00FF, $00FF, $00FF
        .word $0F40, 16
        .word $00FF, $00FF, $00FF, $00FF, $7F80, $7F80, $7F80, $7F80
        .word $0080, $0080, $0080, $0080, $0080, $0080, $0080, $0080
        .word $0F50, 16
        .word $00FF, $00FF, $00FF, $00FF, $FE01, $FE01, $FE01, $FE01
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0F60, 16
        .word $7F80, $7F80, $7F80, $7F80, $00FF, $00FF, $00FF, $00FF
        .word $00FF, $00FF, $00FF, $00FF, $0080, $0080, $0080, $0080
        .word $0F70, 16
        .word $FE01, $FE01, $FE01, $FE01, $00FF, $00FF, $00FF, $00FF
        .word $00FF, $00FF, $00FF, $00FF, $0001, $0001, $0001, $0001
        .word $0F80, 16
        .word $7F80, $7F80, $7F80, $7F80, $7F80, $7F80, $7F80, $7F80
        .word $0080, $0080, $0080, $0080, $00FF, $00FF, $00FF, $00FF
        .word $0F90, 16
        .word $FE01, $FE01, $FE01, $FE01, $FE01, $FE01, $FE01, $FE01
        .word $0001, $0001, $0001, $0001, $00FF, $00FF, $00FF, $00FF
        .word $5008, 8
        .word $0000, $0000, $1010, $1010, $3030, $3030, $1010, $1010
        .word $5058, 8
        .word $1010, $1010, $1010, $1010, $1010, $1010, $3838, $3838
        .word $5010, 8
        .word $0000, $0000, $3838, $3838, $4444, $4444, $0404, $0404
        .word $5060, 8
        .word $0808, $0808, $1010, $1010, $2020, $2020, $7C7C, $7C7C
        .word $5018, 8
        .word $0000, $0000, $7878, $7878, $0404, $0404, $0404, $0404
        .word $5068, 8
        .word $3838, $3838, $0404, $0404, $0404, $0404, $7878, $7878
        .word $5020, 8
        .word $0000, $0000, $0808, $0808, $1818, $1818, $2828, $2828
        .word $5070, 8
        .word $4848, $4848, $7C7C, $7C7C, $0808, $0808, $0808, $0808
        .word $5028, 8
        .word $0000, $0000, $7C7C, $7C7C, $4040, $4040, $4040, $4040
        .word $5078, 8
        .word $7878, $7878, $0404, $0404, $0404, $0404, $7878, $7878
        .word $5030, 8
        .word $0000, $0000, $3838, $3838, $4040, $4040, $4040, $4040
        .word $5080, 8
        .word $7878, $7878, $4444, $4444, $4444, $4444, $3838, $3838
        .word $5038, 8
        .word $0000, $0000, $7C7C, $7C7C, $0404, $0404, $0808, $0808
        .word $5088, 8
        .word $1010, $1010, $2020, $2020, $2020, $2020, $2020, $2020
        .word $5040, 8
        .word $0000, $0000, $3838, $3838, $4444, $4444, $4444, $4444
        .word $5090, 8
        .word $3838, $3838, $4444, $4444, $4444, $4444, $3838, $3838
        .word $5048, 8
        .word $0000, $0000, $3838, $3838, $4444, $4444, $4444, $4444
        .word $5098, 8
        .word $3C3C, $3C3C, $0404, $0404, $0404, $0404, $3838, $3838
        .word $5050, 8
        .word $0000, $0000, $3838, $3838, $4444, $4444, $4C4C, $4C4C
        .word $50A0, 8
        .word $5454, $5454, $6464, $6464, $4444, $4444, $3838, $3838
        .word $4C03, 10
        .word $2001, $2002, $2003, $2004, $2005, $2006, $2007, $2008
        .word $2009, $200A
        .word $4C23, 10
        .word $200B, $200C, $200D, $200E, $200F, $2010, $2011, $2012
        .word $2013, $2014
        .word $4C15, 10
        .word $2401, $2402, $2403, $2404, $2405, $2406, $2407, $2408
        .word $2409, $240A
        .word $4C35, 10
        .word $240B, $240C, $240D, $240E, $240F, $2410, $2411, $2412
        .word $2413, $2414
        .word $3280, 256
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0001, $0001, $0001, $0001, $0001, $0001, $0001, $0001
        .word $0010, 16
        .word $5555, $AAAA, $5555, $AAAA, $5555, $AAAA, $5555, $AAAA
        .word $0055, $00AA, $0055, $00AA, $0055, $00AA, $0055, $00AA
        .word $6000, 16
        .word $00FF, $7E81, $7E81, $7E81, $7E81, $7E81, $7E81, $00FF
        .word $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000
        .word $FFFF
oam_table:
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $48, $5A, $00, $06, $B8, $8A, $00, $06
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00, $00, $F0, $00, $00
        .byte $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00
        .byte $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00, $00
cgram_table:
        .byte $00, $40, $51
        .byte $01, $00, $00
        .byte $02, $6B, $2D
        .byte $03, $FF, $7F
        .byte $04, $E0, $03
        .byte $05, $00, $7C
        .byte $06, $FF, $03
        .byte $07, $E0, $7F
        .byte $B1, $1F, $00
        .byte $B2, $FF, $03
        .byte $00, $FF, $FF
wram_table:
        .word $1031
        .byte $28
        .word $102F
        .byte $28
        .word $0AEE
        .byte $01
        .word $1D1A
        .byte $00
        .word $1D1E
        .byte $00
        .word $1D1D
        .byte $00
        .word $1D3B
        .byte $00
        .word $1D3C
        .byte $00
        .word $1D3D
        .byte $00
        .word $1D3E
        .byte $00
        .word $03D7
        .byte $38
        .word $04A0
        .byte $26
        .word $04FF
        .byte $06
        .word $055F
        .byte $48
        .word $0560
        .byte $00
        .word $05BF
        .byte $68
        .word $05C0
        .byte $00
        .word $049F
        .byte $01
        .word $06DF
        .byte $03
        .word $03D9
        .byte $38
        .word $04A2
        .byte $26
        .word $0501
        .byte $06
        .word $0561
        .byte $B8
        .word $0562
        .byte $00
        .word $05C1
        .byte $98
        .word $05C2
        .byte $00
        .word $04A1
        .byte $01
        .word $06E1
        .byte $03
        .word $17FA
        .byte $10
        .word $17FB
        .byte $12
        .word $35C5
        .byte $20
        .word $35C6
        .byte $22
        .word $051F
        .byte $06
        .word $04C0
        .byte $F0
        .word $0521
        .byte $06
        .word $04C2
        .byte $F0
        .word $15A2
        .byte $80
        .word $15A3
        .byte $00
        .word $FFFF

        rom_vectors reset, nmi

        place $C42B33
        .byte $22, $07, $13, $C5    ; the respawn call
        place $C436FF
        .byte $AD, $1A, $1D, $89, $01  ; the death point
        place $C505F1
        .byte $22, $86, $0C, $C5    ; the HUD tick's call
        place $C50608
        .byte $20, $CD, $06         ; the tick
        place $C5126B
        .byte $F0, $52              ; the HUD routine's branch

        place $C60075               ; mode 40's object list
        .faraddr $C61000
        place $C61000
        .faraddr $C62000, $C62020, 0
        place $C62000               ; the gates' object scripts
        .byte 13
        .faraddr $C73000
        .byte 11
        .faraddr $C65000
        .byte 12
        .faraddr $C74000
        .byte 0
        place $C62020
        .byte 13
        .faraddr $C73040
        .byte 11
        .faraddr $C65020
        .byte 12
        .faraddr $C74040
        .byte 0
        place $C65000               ; destinations: mode 29, mode 104 sub-number 2
        .byte 15, 29
        place $C65020
        .byte 5, 8, 15, 104
        place $C73000               ; the spots (map 5, 6 and 12, 9) behind a story flag
        .byte $08, 3, $83, $47, 0, 17, 5, 6, 1, 0
        place $C73040
        .byte 17, 12, 9, 1, 0
        place $C74000               ; their checks
        .byte 18, 5, 6, 0
        place $C74040
        .byte 18, 12, 9, 0
        place $C78000
